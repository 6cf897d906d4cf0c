/*
 * Shows the result of an update check in a message box that does not block the caller, and passes
 * the download page to the stored opener when the user picks that button.
 */
#include "app/QtUpdatePrompt.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace ambrellis {

QtUpdatePrompt::QtUpdatePrompt(OpenURL openURL) : openURL_(std::move(openURL))
{
    // Calling an empty std::function throws, so the default is filled in before present can copy
    // it.
    if (!openURL_)
        openURL_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void QtUpdatePrompt::present(const UpdateCheckResult& result)
{
    const UpdateChecker::Message m = UpdateChecker::message(result);
    auto* box = new QMessageBox(result.kind == UpdateCheckResult::Kind::failed ? QMessageBox::Warning
                                                                               : QMessageBox::Information,
                                m.title, m.text);
    // show() returns at once and no pointer is kept, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* open = nullptr;
    if (m.offersPage) {
        open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
    } else {
        box->addButton(QMessageBox::Ok);
    }
    const QUrl page = result.page;
    // The lambda holds its own copy, so it does not depend on this object while the box is open.
    OpenURL opener = openURL_;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [open, page, opener](QAbstractButton* clicked) {
        if (open && clicked == open && page.scheme() == QLatin1String("https"))
            opener(page);
    });
    // The application has no window of its own; the box comes to the front by itself.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace ambrellis
