#pragma once

#include "platform/Scheduler.h"

#include <QFuture>

#include <functional>
#include <memory>

namespace ambrellis {

// Hands a service's answer to the main thread: the services answer on their own
// queues, and everything the controller writes lives on the main thread.
template <class T>
void deliverOnMainThread(QFuture<T> future, std::shared_ptr<Scheduler> mainThread, std::function<void(T)> onMain)
{
    future.then([mainThread = std::move(mainThread), onMain = std::move(onMain)](T value) mutable {
        mainThread->post([onMain = std::move(onMain), value = std::move(value)]() mutable { onMain(std::move(value)); });
    });
}

} // namespace ambrellis
