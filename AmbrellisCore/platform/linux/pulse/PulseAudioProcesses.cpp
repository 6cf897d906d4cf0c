/*
 * Follows the playback and recording streams of a PulseAudio server and answers, from a local
 * copy, which processes play or record. The constructor starts the connection, at once or from a
 * delayed thread; when the context is ready, stateChanged() subscribes to events and requests both
 * stream lists, and the callbacks fill the two maps. A failure empties the maps and arms a timer
 * for another try. processObjects() reduces the maps to processes and numbers them, and the other
 * queries look those numbers up. The main loop's lock guards the connection, the follower's mutex
 * guards the maps, and mutex_ guards the numbering.
 */
#include "platform/linux/pulse/PulseAudioProcesses.h"

#include "common/Log.h"
#include "platform/linux/system/SharedLibrary.h"

#include <QList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include <pulse/pulseaudio.h>

namespace ambrellis {

namespace {

// libpulse and its codec libraries (a dozen in all) are opened on the follower's
// own start, off the program's: the switcher starts without them and shows audio
// activity a moment later.
#define AMBRELLIS_PULSE_FUNCTIONS(X)                                                                                   \
    X(pa_context_connect)                                                                                              \
    X(pa_context_disconnect)                                                                                           \
    X(pa_context_errno)                                                                                                \
    X(pa_context_get_sink_input_info)                                                                                  \
    X(pa_context_get_sink_input_info_list)                                                                             \
    X(pa_context_get_source_output_info)                                                                               \
    X(pa_context_get_source_output_info_list)                                                                          \
    X(pa_context_get_state)                                                                                            \
    X(pa_context_new)                                                                                                  \
    X(pa_context_set_state_callback)                                                                                   \
    X(pa_context_set_subscribe_callback)                                                                               \
    X(pa_context_subscribe)                                                                                            \
    X(pa_context_unref)                                                                                                \
    X(pa_gettimeofday)                                                                                                 \
    X(pa_operation_unref)                                                                                              \
    X(pa_proplist_to_string_sep)                                                                                       \
    X(pa_strerror)                                                                                                     \
    X(pa_threaded_mainloop_free)                                                                                       \
    X(pa_threaded_mainloop_get_api)                                                                                    \
    X(pa_threaded_mainloop_lock)                                                                                       \
    X(pa_threaded_mainloop_new)                                                                                        \
    X(pa_threaded_mainloop_set_name)                                                                                   \
    X(pa_threaded_mainloop_start)                                                                                      \
    X(pa_threaded_mainloop_stop)                                                                                       \
    X(pa_threaded_mainloop_unlock)                                                                                     \
    X(pa_timeval_add)                                                                                                  \
    X(pa_xfree)

// One pointer per listed function, under the function's own name and with the type its header
// declares, so calls through lib() are checked like direct ones. The pointers may be null unless
// failure is empty.
struct Pulse {
#define AMBRELLIS_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    AMBRELLIS_PULSE_FUNCTIONS(AMBRELLIS_PULSE_POINTER)
#undef AMBRELLIS_PULSE_POINTER
    QString failure; // why it could not be opened; empty once usable
};

// The first call loads the library, on whichever thread makes it; a static local is initialised
// once, and a second thread arriving meanwhile waits. A failed load is kept too and is not tried
// again.
const Pulse& lib()
{
    static const Pulse loaded = [] {
        Pulse p;
        QString why;
        void* library = SharedLibrary::open("libpulse.so.0", &why);
        if (!library) {
            p.failure = QStringLiteral("libpulse could not be loaded: %1").arg(why);
            return p;
        }
        bool all = true;
// resolve() stands left of && so that it still runs for the remaining names after one has failed.
#define AMBRELLIS_PULSE_RESOLVE(name) all = SharedLibrary::resolve(library, #name, p.name) && all;
        AMBRELLIS_PULSE_FUNCTIONS(AMBRELLIS_PULSE_RESOLVE)
#undef AMBRELLIS_PULSE_RESOLVE
        if (!all)
            p.failure = QStringLiteral("libpulse lacks a function this program needs");
        return p;
    }();
    return loaded;
}

// Gives one property per line, the form processIDFromProperties() parses. The text belongs to
// libpulse's allocator, so it is copied and then released with pa_xfree, which accepts null.
QByteArray propertyText(pa_proplist* list)
{
    char* text = lib().pa_proplist_to_string_sep(list, "\n");
    QByteArray out(text ? text : "");
    lib().pa_xfree(text);
    return out;
}

} // namespace

// The connection and what it keeps. Everything but the reads runs on the threaded
// main loop's own thread, with its lock held.
struct PulseAudioProcesses::Follower {
    explicit Follower(Options o) : options(std::move(o)), nextRetry(options.firstRetrySeconds) {}

    Options options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* timer = nullptr; // the connection's deadline, or the next try
    double nextRetry;
    bool failureLogged = false;
    // Stream lists still outstanding on the current connection; following begins when this reaches
    // zero.
    int pendingLists = 0;
    // Atomic because connectionAttempts() reads it without any lock while the loop's thread may be
    // counting.
    std::atomic<int> attempts{0};

    // A start after a delay, cut short when the object goes first.
    std::mutex startMutex;
    std::condition_variable startSignal;
    bool stopping = false;

    // What readers see.
    mutable std::mutex mutex;
    bool following = false;
    std::map<std::uint32_t, Stream> sinkInputs;
    std::map<std::uint32_t, Stream> sourceOutputs;

    pa_mainloop_api* api() const { return lib().pa_threaded_mainloop_get_api(loop); }

    // There is one timer slot, so arming the retry cancels a running deadline and the reverse. The
    // event takes an absolute time: now plus the delay in microseconds, so 0.5 s adds 500000.
    void setTimer(double seconds, pa_time_event_cb_t callback)
    {
        clearTimer();
        timeval tv{};
        lib().pa_gettimeofday(&tv);
        lib().pa_timeval_add(&tv, pa_usec_t(seconds * 1e6));
        timer = api()->time_new(api(), &tv, callback, this);
    }
    void clearTimer()
    {
        if (timer)
            api()->time_free(timer);
        timer = nullptr;
    }

    // Needs the main loop's lock: begin() takes it explicitly, and the retry timer runs on the
    // loop's thread, which already holds it.
    void connect()
    {
        ++attempts;
        context = lib().pa_context_new(api(), "Ambrellis");
        if (!context) {
            fail(QStringLiteral("no context"));
            return;
        }
        lib().pa_context_set_state_callback(context, &Follower::stateChanged, this);
        // A null name makes libpulse choose its default server, so an empty option must not be
        // passed as an empty string. PA_CONTEXT_NOAUTOSPAWN keeps the call from launching a sound
        // server that is not running.
        const QByteArray server = options.server.toLocal8Bit();
        if (lib().pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                                     nullptr)
            < 0) {
            fail(QString::fromUtf8(lib().pa_strerror(lib().pa_context_errno(context))));
            return;
        }
        // The deadline covers the whole way to a usable set, not just the connection: listed()
        // clears it after both lists are in, so a server that connects but never lists also counts
        // as failed.
        setTimer(options.timeoutSeconds, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* f = static_cast<Follower*>(data);
            f->timer = nullptr; // it fired: the loop frees it
            if (!f->isFollowing())
                f->fail(QStringLiteral("no answer within %1 s").arg(f->options.timeoutSeconds));
        });
    }

    void dropContext()
    {
        if (!context)
            return;
        // The callbacks go first because disconnecting moves the context to its terminated state,
        // which would otherwise call stateChanged() and, through it, fail() again.
        lib().pa_context_set_state_callback(context, nullptr, nullptr);
        lib().pa_context_set_subscribe_callback(context, nullptr, nullptr);
        lib().pa_context_disconnect(context);
        lib().pa_context_unref(context);
        context = nullptr;
    }

    void fail(const QString& reason)
    {
        dropContext();
        {
            // Streams of a lost connection are no longer known to exist, so readers must get no
            // answer rather than an old one. The flag and both maps change under one lock, so no
            // reader sees them half cleared.
            std::lock_guard lock(mutex);
            following = false;
            sinkInputs.clear();
            sourceOutputs.clear();
        }
        // One line per outage: the flag stays set through the retries until listed() clears it.
        if (!failureLogged)
            Log::registry().info(
                QStringLiteral("PulseAudio unavailable (%1); no card shows audio activity").arg(reason));
        failureLogged = true;
        setTimer(nextRetry, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* f = static_cast<Follower*>(data);
            f->timer = nullptr;
            f->connect();
        });
        // The wait doubles up to the limit. With a first wait of 1 s and a longest of 5 s, tries
        // follow after 1, 2, 4, 5 and 5 seconds.
        nextRetry = std::min(nextRetry * 2, options.longestRetrySeconds);
    }

    // Opens the library and starts the connection's thread.
    void begin()
    {
        // Checked before any other use of lib(), whose pointers may be null. Returning leaves loop
        // null and arms no retry, so the object stays without streams for its lifetime.
        if (!lib().failure.isEmpty()) {
            Log::registry().info(
                QStringLiteral("PulseAudio unavailable (%1); no card shows audio activity").arg(lib().failure));
            return;
        }
        loop = lib().pa_threaded_mainloop_new();
        if (!loop) {
            Log::registry().info(QStringLiteral("PulseAudio unavailable (no main loop); no card shows audio activity"));
            return;
        }
        lib().pa_threaded_mainloop_set_name(loop, "ambrellis-pulse");
        if (lib().pa_threaded_mainloop_start(loop) < 0) {
            lib().pa_threaded_mainloop_free(loop);
            // The destructor takes a non-null loop for a running one, so the freed pointer must
            // not remain.
            loop = nullptr;
            Log::registry().info(QStringLiteral("PulseAudio unavailable (no main loop); no card shows audio activity"));
            return;
        }
        // The loop's thread is already running, so the context and timer may be touched from here
        // only under its lock.
        lib().pa_threaded_mainloop_lock(loop);
        connect();
        lib().pa_threaded_mainloop_unlock(loop);
    }

    // Takes the mutex, which is not recursive, so code already holding it must read following
    // directly, as processObjects() does.
    bool isFollowing() const
    {
        std::lock_guard lock(mutex);
        return following;
    }

    // Adds a stream or replaces the one with the same index, which lets new and change events
    // share this path. The properties are copied as text because libpulse's info is valid only
    // during the callback.
    void keep(bool output, std::uint32_t index, int corked, pa_proplist* properties)
    {
        std::lock_guard lock(mutex);
        (output ? sinkInputs : sourceOutputs)[index] = Stream{output, corked != 0, propertyText(properties)};
    }
    void forget(bool output, std::uint32_t index)
    {
        std::lock_guard lock(mutex);
        (output ? sinkInputs : sourceOutputs).erase(index);
    }
    // Runs once for each list that ends or could not be requested: the first call takes
    // pendingLists from 2 to 1 and returns, the second reaches 0 and opens the set to readers.
    void listed()
    {
        if (--pendingLists > 0)
            return;
        clearTimer();
        {
            std::lock_guard lock(mutex);
            following = true;
        }
        // Ready again: the next failure is worth a line, and tries start over quickly.
        failureLogged = false;
        nextRetry = options.firstRetrySeconds;
    }

    // Also serves the single reads made after an event. Such a read ends with an eol call of its
    // own, which is ignored here, so it cannot disturb the count of pending lists.
    static void sinkInput(pa_context*, const pa_sink_input_info* i, int eol, void* data)
    {
        auto* f = static_cast<Follower*>(data);
        if (!eol && i)
            f->keep(true, i->index, i->corked, i->proplist);
    }
    static void sourceOutput(pa_context*, const pa_source_output_info* i, int eol, void* data)
    {
        auto* f = static_cast<Follower*>(data);
        if (!eol && i)
            f->keep(false, i->index, i->corked, i->proplist);
    }
    // Nonzero eol marks the end of the list or, when negative, an error; either way the list
    // counts as finished.
    static void sinkInputListed(pa_context* c, const pa_sink_input_info* i, int eol, void* data)
    {
        sinkInput(c, i, eol, data);
        if (eol)
            static_cast<Follower*>(data)->listed();
    }
    static void sourceOutputListed(pa_context* c, const pa_source_output_info* i, int eol, void* data)
    {
        sourceOutput(c, i, eol, data);
        if (eol)
            static_cast<Follower*>(data)->listed();
    }

    static void event(pa_context* c, pa_subscription_event_type_t t, std::uint32_t index, void* data)
    {
        auto* f = static_cast<Follower*>(data);
        const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool output = facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT;
        if (!output && facility != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
            return;
        // A removed stream can no longer be queried, so its index is simply erased; an index not
        // in the map does no harm. New and changed streams are read again in full, since the event
        // carries nothing but the index.
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            f->forget(output, index);
            return;
        }
        pa_operation* op = output ? lib().pa_context_get_sink_input_info(c, index, &Follower::sinkInput, f)
                                  : lib().pa_context_get_source_output_info(c, index, &Follower::sourceOutput, f);
        // Gives up this side's reference to the operation; the request itself goes on and its
        // callback still comes.
        if (op)
            lib().pa_operation_unref(op);
    }

    static void stateChanged(pa_context* c, void* data)
    {
        auto* f = static_cast<Follower*>(data);
        switch (lib().pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            lib().pa_context_set_subscribe_callback(c, &Follower::event, f);
            const auto mask =
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
            // Subscribed before listing, so no stream falls between the two.
            if (pa_operation* op = lib().pa_context_subscribe(c, mask, nullptr, nullptr))
                lib().pa_operation_unref(op);
            // Set to 2 before either request, because a request that cannot be made calls listed()
            // immediately. If the first one fails, the count falls to 1 and following still waits
            // for the second.
            f->pendingLists = 2;
            if (pa_operation* op = lib().pa_context_get_sink_input_info_list(c, &Follower::sinkInputListed, f))
                lib().pa_operation_unref(op);
            else
                f->listed();
            if (pa_operation* op = lib().pa_context_get_source_output_info_list(c, &Follower::sourceOutputListed, f))
                lib().pa_operation_unref(op);
            else
                f->listed();
            break;
        }
        case PA_CONTEXT_FAILED:
        // The error text is read from the context before fail() runs, because fail() releases that
        // context.
        case PA_CONTEXT_TERMINATED: f->fail(QString::fromUtf8(lib().pa_strerror(lib().pa_context_errno(c)))); break;
        // The states on the way to ready need no action; the deadline set in connect() catches a
        // connection stuck in one of them.
        default: break;
        }
    }
};

PulseAudioProcesses::PulseAudioProcesses(Options options) : follower_(std::make_unique<Follower>(std::move(options)))
{
    Follower& f = *follower_;
    // Written as a negation so that NaN, like zero and negative delays, starts at once. The
    // library is then loaded on the caller's thread.
    if (!(f.options.startDelaySeconds > 0)) {
        f.begin();
        return;
    }
    // The reference stays valid because follower_ holds the object on the heap and the destructor
    // joins this thread before releasing it.
    starter_ = std::thread([&f] {
        {
            std::unique_lock lock(f.startMutex);
            // True means the object is being destroyed, even if stopping was set before the wait
            // began; false means the delay ran out. The mutex is released before begin(), so the
            // destructor can set the flag while the library loads.
            if (f.startSignal.wait_for(lock, std::chrono::duration<double>(f.options.startDelaySeconds),
                                       [&f] { return f.stopping; }))
                return;
        }
        f.begin();
    });
}

PulseAudioProcesses::~PulseAudioProcesses()
{
    Follower& f = *follower_;
    {
        // Set under the mutex so that the change cannot slip between the starter's check of the
        // flag and its sleep, where the notification would be lost.
        std::lock_guard lock(f.startMutex);
        f.stopping = true;
    }
    f.startSignal.notify_all();
    // Waits out a begin() already in progress; after that loop no longer changes and can be read
    // without a lock.
    if (starter_.joinable())
        starter_.join();
    if (!f.loop)
        return;
    lib().pa_threaded_mainloop_lock(f.loop);
    f.clearTimer();
    f.dropContext();
    // Must be released before the stop: stopping waits for the loop's thread, which needs this
    // lock to finish. With the timer and context gone, nothing can call back into the follower any
    // more.
    lib().pa_threaded_mainloop_unlock(f.loop);
    lib().pa_threaded_mainloop_stop(f.loop);
    lib().pa_threaded_mainloop_free(f.loop);
}

bool PulseAudioProcesses::isFollowing() const { return follower_->isFollowing(); }

int PulseAudioProcesses::connectionAttempts() const { return follower_->attempts.load(); }

// Finds the process id in text such as application.process.id = "1234", which gives 1234.
// Splitting at the first equals sign leaves later ones in the value. The first line with the key
// decides: if its number is malformed, not positive or above 0x7FFFFFFF, the result is empty and
// no further line is tried.
std::optional<ProcessID> PulseAudioProcesses::processIDFromProperties(const QByteArray& properties)
{
    for (const QByteArray& raw : properties.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed() != "application.process.id")
            continue;
        QByteArray value = line.mid(eq + 1).trimmed();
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

// Merges streams by process: one playing and one recording stream of process 42 become a single
// entry with both flags set. Paused (corked) streams are skipped, so a process with nothing else
// does not appear. The map yields the result in ascending order of process id.
std::vector<PulseAudioProcesses::Process> PulseAudioProcesses::processes(const std::vector<Stream>& streams)
{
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

std::optional<std::vector<AudioObjectID>> PulseAudioProcesses::processObjects() const
{
    // The kept set, never the server: a press reads it in microseconds.
    std::optional<std::vector<Stream>> streams;
    {
        // The streams are copied and this lock is released before mutex_ is taken, so the two are
        // not held together here and the parsing below does not hold up the loop's thread.
        const Follower& f = *follower_;
        std::lock_guard lock(f.mutex);
        if (f.following) {
            streams.emplace();
            streams->reserve(f.sinkInputs.size() + f.sourceOutputs.size());
            for (const auto& [index, stream] : f.sinkInputs)
                streams->push_back(stream);
            for (const auto& [index, stream] : f.sourceOutputs)
                streams->push_back(stream);
        }
    }
    std::lock_guard lock(mutex_);
    // Cleared even when there is no connection, so numbers given out earlier stop resolving. An
    // empty optional means the streams are unknown; an empty list means that no process is active.
    objects_.clear();
    if (!streams)
        return std::nullopt;
    std::vector<AudioObjectID> ids;
    // Numbers restart at 1 on each call and hold only until the next. Processes 100 and 250 become
    // 1 and 2; once 100 falls silent, 250 becomes 1.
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

// Empty for a number the latest processObjects() did not give out, which differs from 0, a known
// process that is only recording.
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
