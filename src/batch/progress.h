// resquery-batch's progress line: how many questions are answered, the rate
// and the time left, on one line of standard error that is overwritten in
// place and erased at the end. Shown by default only where someone watches
// it: standard error a terminal that is not standard output's, once the run
// has taken about a second. --progress and --no-progress force it on or off.
//
// The clock is read once a question (a steady_clock read, no system call),
// and the line is drawn at most four times a second; a run that never shows
// it makes no system call for it beyond the checks at its start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace resquery {

struct report_sink;

enum class progress_choice { automatic, on, off };

struct progress_meter {
    using clock = std::chrono::steady_clock;
    bool counting = false;          // the line may be drawn: the clock is read per question
    bool shown = false;             // the line is on standard error now
    bool erase_for_output = false;  // the output shares standard error's file or terminal
    bool mid_line = false;          // the last bytes written there ended within a line
    int fd = -1;                    // standard error's descriptor, written directly
    std::FILE* out = nullptr;       // the output stream, handed on before a line is drawn
    std::uint64_t total_bytes = 0;  // of the questions file from where it is read; 0 for a pipe
    std::size_t width = 0;          // the terminal's columns, 0 when unknown
    std::size_t drawn = 0;          // columns the line covers
    unsigned long long done = 0;    // questions answered and written
    clock::time_point started, next;
};

// Sets the meter up for a run whose report goes to `sink` (opened on the
// run's streams) and whose questions come from `questions`. The delay before
// the first line is a second; RESQUERY_PROGRESS_DELAY_MS, for tests only,
// sets another.
progress_meter start_progress(progress_choice choice, const report_sink& sink,
                              std::FILE* questions);

// Has the sink erase the line before each of its writes to standard error,
// and to the output when it shares standard error's file, so that no report
// or message line is ever mixed with it.
void erase_before_writes(progress_meter& meter, report_sink& sink);

// Draws the line now: `read` bytes of the questions file read so far.
void draw_progress(progress_meter& meter, progress_meter::clock::time_point now,
                   std::uint64_t read);

// One more question answered and written, the questions read up to `read`
// bytes.
inline void note_question(progress_meter& meter, std::uint64_t read) {
    ++meter.done;
    if (!meter.counting) return;
    const progress_meter::clock::time_point now = progress_meter::clock::now();
    if (now >= meter.next) draw_progress(meter, now, read);
}

// Erases the line if it is shown.
void erase_progress(progress_meter& meter);

// The end of the run: the line erased, and drawn no more.
void end_progress(progress_meter& meter);

}  // namespace resquery
