// resquery-batch's progress line on standard error.
#include "batch/progress.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "query/report.h"

namespace resquery {

namespace {

constexpr std::chrono::milliseconds redraw_interval(250);

// The whole of `n` bytes to the descriptor; a failure is ignored, as the
// line is only a help to the eye (a message written to the same stream
// after it reports a failing stream as ever).
void write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        bytes += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::chrono::milliseconds first_delay() {
    const char* text = std::getenv("RESQUERY_PROGRESS_DELAY_MS");
    if (text != nullptr && text[0] >= '0' && text[0] <= '9') {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(text, &end, 10);
        if (*end == '\0') return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(1000);
}

// The bytes of a regular file from its current offset to its end; 0 for
// anything else, whose end cannot be known.
std::uint64_t bytes_ahead(std::FILE* f) {
    if (f == nullptr) return 0;
    const int fd = fileno(f);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at >= st.st_size) return 0;
    return static_cast<std::uint64_t>(st.st_size - at);
}

void erase_before_write(void* data, std::FILE* file, const char* bytes, std::size_t n) {
    progress_meter& meter = *static_cast<progress_meter*>(data);
    if (file == meter.out && !meter.erase_for_output) return;
    erase_progress(meter);
    // A line begun and not ended waits for its end before the next line is
    // drawn, so that the two never share a row.
    if (n > 0) meter.mid_line = bytes[n - 1] != '\n';
}

// "1:05", "2:03:04": minutes and seconds, hours when there are some.
std::string duration_text(std::uint64_t seconds) {
    char text[48];
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    return text;
}

}  // namespace

progress_meter start_progress(progress_choice choice, const report_sink& sink,
                              std::FILE* questions) {
    progress_meter meter;
    meter.out = sink.out.file;
    meter.fd = sink.err.file != nullptr ? fileno(sink.err.file) : -1;
    if (choice == progress_choice::off || meter.fd < 0) return meter;
    const bool terminal = isatty(meter.fd) == 1;
    // Shown on its own by default: not on a file or pipe, nor among the
    // report's lines on the terminal that shows them, nor over the questions
    // someone types.
    if (choice == progress_choice::automatic &&
        (!terminal || (sink.shared && sink.terminal) ||
         (questions != nullptr && isatty(fileno(questions)) == 1)))
        return meter;
    meter.counting = true;
    meter.erase_for_output = sink.shared;
    meter.total_bytes = bytes_ahead(questions);
    struct winsize size;
    if (terminal && ioctl(meter.fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        meter.width = size.ws_col;
    meter.started = progress_meter::clock::now();
    meter.next = meter.started + first_delay();
    return meter;
}

void erase_before_writes(progress_meter& meter, report_sink& sink) {
    if (!meter.counting) return;
    sink.before_write = erase_before_write;
    sink.before_write_data = &meter;
}

void draw_progress(progress_meter& meter, progress_meter::clock::time_point now,
                   std::uint64_t read) {
    if (meter.mid_line) return;
    meter.next = now + redraw_interval;
    // The report's lines handed over by the output stream first, so that
    // the line follows them where both go to one terminal.
    if (meter.erase_for_output && meter.out != nullptr) std::fflush(meter.out);
    const double seconds = std::chrono::duration<double>(now - meter.started).count();
    const double rate = seconds > 0 ? static_cast<double>(meter.done) / seconds : 0;
    char text[160];
    int n = 0;
    if (meter.total_bytes > 0) {
        const std::uint64_t total = meter.total_bytes;
        const unsigned percent =
            read >= total ? 100 : static_cast<unsigned>(static_cast<double>(read) * 100 / total);
        n = std::snprintf(text, sizeof text, "resquery-batch: %u%% (%llu questions), %.0f/s", percent,
                          meter.done, rate);
        if (read > 0 && read < total && n > 0 && static_cast<std::size_t>(n) < sizeof text) {
            const double left = seconds * static_cast<double>(total - read) / static_cast<double>(read);
            n += std::snprintf(text + n, sizeof text - n, ", %s left",
                               duration_text(static_cast<std::uint64_t>(left + 0.5)).c_str());
        }
    } else {
        n = std::snprintf(text, sizeof text, "resquery-batch: %llu questions, %.0f/s", meter.done,
                          rate);
    }
    if (n <= 0) return;
    std::size_t length = static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n)
                                                                     : sizeof text - 1;
    // One row of the terminal, so that the carriage return goes back to its
    // start.
    if (meter.width > 0 && length > meter.width - 1) length = meter.width - 1;
    std::string line = meter.shown ? "\r" : "";
    line.append(text, length);
    // Spaces over the end of a longer line drawn before.
    if (meter.drawn > length) line.append(meter.drawn - length, ' ');
    else meter.drawn = length;
    write_all(meter.fd, line.data(), line.size());
    meter.shown = true;
}

void erase_progress(progress_meter& meter) {
    if (!meter.shown) return;
    std::string blank = "\r";
    blank.append(meter.drawn, ' ');
    blank += '\r';
    write_all(meter.fd, blank.data(), blank.size());
    meter.shown = false;
    meter.drawn = 0;
}

void end_progress(progress_meter& meter) {
    erase_progress(meter);
    meter.counting = false;
}

}  // namespace resquery
