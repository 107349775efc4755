// The threads of a whole domain: the count, a plain parallel loop for the
// reads, and the ordered pipeline of the report's pieces.
#include "query/pieces.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace resquery {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned threads_for(const parallel_settings& settings, std::size_t bytes) {
    const std::size_t min_bytes = settings.min_bytes > 0 ? settings.min_bytes : parallel_min_bytes;
    if (settings.threads == 1 || bytes < min_bytes) return 1;
    if (settings.threads > 1) return settings.threads;
    const std::size_t by_size = bytes / bytes_per_thread + 1;
    unsigned threads = usable_cores();
    if (threads > max_threads) threads = max_threads;
    if (by_size < threads) threads = static_cast<unsigned>(by_size);
    return threads;
}

std::size_t records_per_piece(const parallel_settings& settings, std::size_t record_size,
                              std::size_t n, unsigned threads) {
    if (settings.piece_records > 0) return settings.piece_records;
    const std::size_t size = record_size > 0 ? record_size : 1;
    // Four pieces a thread at least, so that the writer starts early and
    // the threads finish together.
    std::size_t per = piece_bytes / size;
    // The pieces in flight (format_in_order holds threads + 2), their text
    // within text_in_flight.
    const std::size_t held = std::size_t{threads > 0 ? threads : 1} + 2;
    const std::size_t room = text_in_flight / (2 * held * size);
    if (room < per) per = room;
    const std::size_t shared = n / (4 * std::size_t{threads > 0 ? threads : 1});
    if (shared < per) per = shared;
    const std::size_t least = least_piece_bytes / size;
    if (per < least) per = least;
    return per > 0 ? per : 1;
}

namespace {

// Threads started with pthread_create, which reports a failure as a value.
struct thread_group {
    std::vector<pthread_t> threads;

    // False when the thread could not be started (the caller does its work).
    bool start(void* (*body)(void*), void* argument) {
        pthread_t t;
        if (pthread_create(&t, nullptr, body, argument) != 0) return false;
        threads.push_back(t);
        return true;
    }
    void join() {
        for (pthread_t t : threads) pthread_join(t, nullptr);
        threads.clear();
    }
};

struct parallel_loop {
    std::size_t parts;
    void (*work)(void*, std::size_t);
    void* context;
    std::atomic<std::size_t> next{0};
};

void run_parts(parallel_loop& loop) {
    for (std::size_t i; (i = loop.next.fetch_add(1)) < loop.parts;) loop.work(loop.context, i);
}

void* loop_thread(void* argument) {
    run_parts(*static_cast<parallel_loop*>(argument));
    return nullptr;
}

}  // namespace

void run_in_parallel(unsigned threads, std::size_t parts, void (*work)(void*, std::size_t),
                     void* context) {
    parallel_loop loop{parts, work, context};
    thread_group group;
    for (unsigned t = 1; t < threads && t < parts; ++t)
        if (!group.start(&loop_thread, &loop)) break;
    run_parts(loop);
    group.join();
}

bool make_text_room(piece_text& text, std::size_t more) {
    if (text.bytes.size - text.length >= more) return true;
    std::size_t wanted = text.bytes.size * 2;
    if (wanted < text.length + more) wanted = text.length + more;
    heap_array<char> grown;
    if (!grown.allocate(wanted)) return false;
    if (text.length > 0) std::memcpy(grown.data, text.bytes.data, text.length);
    text.bytes = std::move(grown);
    return true;
}

namespace {

// A piece's place in the pipeline: which piece its text holds, once
// formatted.
struct piece_slot {
    piece_text text;
    std::size_t piece = SIZE_MAX;  // SIZE_MAX while free or being formatted
    bool ok = false;
};

struct pipeline {
    std::size_t pieces;
    bool (*format)(const void*, std::size_t, piece_text&);
    void* context;
    std::vector<piece_slot> slots;
    std::mutex mutex;
    std::condition_variable formatted;  // the writer waits on it
    std::condition_variable freed;      // the formatters wait on it
    std::size_t next = 0;               // next piece to be claimed
    std::size_t written = 0;            // pieces handed to the writer so far
    bool stop = false;
    // Who waits, so that a wake-up is sent only when someone waits for it.
    std::size_t formatters_waiting = 0;
    bool writer_waiting = false;
};

// A formatter: claims the next piece once its slot's previous piece has
// been written, and formats it. Any waiting formatter may take the piece a
// written one frees, so the writer wakes one, not all.
void* format_thread(void* argument) {
    pipeline& p = *static_cast<pipeline*>(argument);
    const std::size_t held = p.slots.size();
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        if (p.stop || p.next >= p.pieces) return nullptr;
        if (p.next >= p.written + held) {
            ++p.formatters_waiting;
            p.freed.wait(lock, [&] {
                return p.stop || p.next >= p.pieces || p.next < p.written + held;
            });
            --p.formatters_waiting;
            continue;
        }
        const std::size_t i = p.next++;
        piece_slot& slot = p.slots[i % held];
        lock.unlock();
        slot.text.length = 0;
        const bool ok = p.format(p.context, i, slot.text);
        lock.lock();
        slot.piece = i;
        slot.ok = ok;
        if (p.writer_waiting) p.formatted.notify_one();
    }
}

}  // namespace

bool format_in_order(unsigned threads, std::size_t pieces,
                     bool (*format)(const void*, std::size_t, piece_text&),
                     bool (*write)(void*, const char*, std::size_t), void* context) {
    pipeline p;
    p.pieces = pieces;
    p.format = format;
    p.context = context;
    p.slots.resize(static_cast<std::size_t>(threads > 0 ? threads : 1) + 2);
    thread_group group;
    for (unsigned t = 0; t < threads && t < pieces; ++t)
        if (!group.start(&format_thread, &p)) break;
    bool formatted_all = true;
    if (group.threads.empty()) {
        // No thread could be started: the pieces one after the other here.
        piece_text& text = p.slots[0].text;
        for (std::size_t i = 0; i < pieces; ++i) {
            text.length = 0;
            if (!format(context, i, text)) return false;
            if (!write(context, text.bytes.data, text.length)) break;
        }
        return true;
    }
    const std::size_t held = p.slots.size();
    for (std::size_t i = 0; i < pieces; ++i) {
        piece_slot& slot = p.slots[i % held];
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            p.writer_waiting = true;
            p.formatted.wait(lock, [&] { return slot.piece == i; });
            p.writer_waiting = false;
        }
        if (!slot.ok) {
            formatted_all = false;
            break;
        }
        if (!write(context, slot.text.bytes.data, slot.text.length)) break;
        std::lock_guard<std::mutex> lock(p.mutex);
        slot.piece = SIZE_MAX;
        p.written = i + 1;
        if (p.formatters_waiting > 0) p.freed.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.stop = true;
        p.freed.notify_all();
    }
    group.join();
    return formatted_all;
}

}  // namespace resquery
