/*
 * Takes a snapshot of the sound server's streams and serves later questions from it. A reading
 * connects, asks for the playback and recording lists, and pumps a private main loop until both
 * have ended or the deadline passes; the streams are then merged per process and numbered. The
 * per-object queries look only in the table of the latest reading, so processObjects() has to run
 * first. One mutex guards that table and the log flag, and it is not held while waiting for the
 * server.
 */
#include "platform/linux/PulseAudioProcesses.h"

#include "common/Log.h"

#include <QElapsedTimer>
#include <QList>

#include <pulse/pulseaudio.h>

namespace ambrellis {

namespace {

// One blocking conversation with the server on a main loop of our own, bounded by
// the deadline throughout.
struct Reading {
    std::vector<PulseAudioProcesses::Stream> streams;
    // Lists whose end marker has not arrived yet; the callbacks count it down and the loop in
    // readStreams waits for 0.
    int pendingLists = 0;
    bool failed = false;
};

void addStream(Reading* r, bool output, int corked, pa_proplist* list)
{
    // The library allocates this text, so it is copied into the stream and then released with the
    // library's own pa_xfree.
    char* text = pa_proplist_to_string_sep(list, "\n");
    r->streams.push_back({output, corked != 0, QByteArray(text ? text : "")});
    pa_xfree(text);
}

} // namespace

std::optional<ProcessID> PulseAudioProcesses::processIDFromProperties(const QByteArray& properties)
{
    for (const QByteArray& raw : properties.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        // The whole name must match, so a longer key that merely contains it is passed over. The
        // first match decides: if its number is unusable the result is none, and later lines are
        // not tried.
        if (eq < 0 || line.left(eq).trimmed() != "application.process.id")
            continue;
        QByteArray value = line.mid(eq + 1).trimmed();
        // The value comes quoted: application.process.id = "4242" leaves "4242" with its quotes
        // after the trim, and 4242 once they are cut off.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        bool ok = false;
        const qlonglong pid = value.toLongLong(&ok);
        if (!ok || pid <= 0 || pid > 0x7FFFFFFF)
            return std::nullopt;
        return ProcessID(pid);
    }
    return std::nullopt;
}

std::vector<PulseAudioProcesses::Process> PulseAudioProcesses::processes(const std::vector<Stream>& streams)
{
    // Keyed by process, so a client that plays on one stream and records on another becomes one
    // entry with both flags set. The map also makes the result ascend by process id.
    std::map<ProcessID, Process> byPID;
    for (const Stream& s : streams) {
        if (s.corked)
            continue;
        const auto pid = processIDFromProperties(s.properties);
        if (!pid)
            continue;
        Process& p = byPID[*pid];
        p.pid = *pid;
        (s.output ? p.output : p.input) = true;
    }
    std::vector<Process> out;
    for (const auto& [pid, p] : byPID)
        out.push_back(p);
    return out;
}

std::optional<std::vector<PulseAudioProcesses::Stream>> PulseAudioProcesses::readStreams() const
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Ambrellis");
    Reading reading;
    QString failure;
    QElapsedTimer timer;
    timer.start();
    const QByteArray server = server_.toLocal8Bit();
    // An empty server name is passed as null, which selects the library's default server; the flag
    // keeps the library from starting a daemon when none is running.
    if (!context || pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        failure = context ? QString::fromUtf8(pa_strerror(pa_context_errno(context))) : QStringLiteral("no context");
    }
    // Needed beside the counter, which is 0 before the requests as well as after both answers; it
    // also keeps the requests from being sent again on later turns.
    bool listed = false;
    while (failure.isEmpty()) {
        // Recomputed each turn, so connecting and listing share one budget: with 0.5 s and 120 ms
        // spent, 380 ms remain.
        const qint64 left = qint64(timeout_ * 1000) - timer.elapsed();
        if (left <= 0) {
            failure = QStringLiteral("no answer within %1 s").arg(timeout_);
            break;
        }
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            failure = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            break;
        }
        if (state == PA_CONTEXT_READY && !listed) {
            listed = true;
            reading.pendingLists = 2;
            pa_operation_unref(pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
                    auto* r = static_cast<Reading*>(data);
                    if (eol) {
                        // A positive eol ends the list and a negative one reports an error; both
                        // finish it, and neither carries a stream to read.
                        r->failed = r->failed || eol < 0;
                        --r->pendingLists;
                    } else {
                        addStream(r, true, i->corked, i->proplist);
                    }
                },
                &reading));
            pa_operation_unref(pa_context_get_source_output_info_list(
                context,
                [](pa_context*, const pa_source_output_info* i, int eol, void* data) {
                    auto* r = static_cast<Reading*>(data);
                    if (eol) {
                        r->failed = r->failed || eol < 0;
                        --r->pendingLists;
                    } else {
                        addStream(r, false, i->corked, i->proplist);
                    }
                },
                &reading));
        }
        if (listed && reading.pendingLists == 0)
            break;
        // The poll timeout is in microseconds, so 380 ms left becomes 380000; without it a silent
        // server would block the poll past the deadline.
        if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0) {
            failure = QStringLiteral("the main loop failed");
            break;
        }
    }
    // The error text is read here because the context that holds it is released just below.
    if (failure.isEmpty() && reading.failed)
        failure = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
    // The context works through the loop's API, so it goes before the loop. The callbacks point at
    // the local reading, and no dispatch happens after this.
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);

    std::lock_guard lock(mutex_);
    if (!failure.isEmpty()) {
        if (!failureLogged_)
            Log::registry().info(QStringLiteral("PulseAudio unavailable (%1); no card shows audio activity").arg(failure));
        failureLogged_ = true;
        return std::nullopt;
    }
    failureLogged_ = false;
    return std::move(reading.streams);
}

std::optional<std::vector<AudioObjectID>> PulseAudioProcesses::processObjects() const
{
    // Called before locking: readStreams takes the same non-recursive mutex for its log flag and
    // would deadlock if it were already held here.
    const auto streams = readStreams();
    std::lock_guard lock(mutex_);
    // Cleared even when the reading failed, so old object numbers answer none rather than stale
    // activity.
    objects_.clear();
    if (!streams)
        return std::nullopt;
    std::vector<AudioObjectID> ids;
    // Numbers restart at 1 with each reading, so an object from an earlier one may now name
    // another process; callers must not keep them across readings.
    AudioObjectID next = 1;
    for (const Process& p : processes(*streams)) {
        objects_[next] = p;
        ids.push_back(next++);
    }
    return ids;
}

std::optional<ProcessID> PulseAudioProcesses::processID(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(object);
    if (it == objects_.end())
        return std::nullopt;
    return it->second.pid;
}

std::optional<std::uint32_t> PulseAudioProcesses::isRunningOutput(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(object);
    if (it == objects_.end())
        return std::nullopt;
    return it->second.output ? 1u : 0u;
}

std::optional<std::uint32_t> PulseAudioProcesses::isRunningInput(AudioObjectID object) const
{
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(object);
    if (it == objects_.end())
        return std::nullopt;
    return it->second.input ? 1u : 0u;
}

} // namespace ambrellis
