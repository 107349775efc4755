// resquery-batch's run: its arguments, the questions asked one after the
// other of one session, and the report of each in the chosen format.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/stat.h>

#include "batch/batch.h"
#include "batch/progress.h"
#include "batch/table_sink.h"
#include "messages/messages.h"
#include "query/whole_id_list.h"
#include "base/handle.h"
#include "base/library_lock.h"
#include "cache/block_cache.h"
#include "file_access/byte_source.h"
#include "file_access/row_fetch.h"
#include "query/report.h"
#include "records/result_kinds.h"
#include "remote/remote.h"
#include "query/ask.h"
#include "query/pieces.h"
#include "query/plan.h"
#include "session/session.h"

#ifndef RESQUERY_VERSION
#define RESQUERY_VERSION "unknown"
#endif

namespace resquery {

namespace {

const char program[] = "resquery-batch";
const char usage_line[] =
    "Usage: resquery-batch [--format text|csv|jsonl] h5_file [questions_file]\n";
const char help_text[] =
    "Answers many questions of one result file in one run. Each line of\n"
    "questions_file (standard input when it is absent or -) is one question:\n"
    "  DOMAINS RESULT_TYPE IDS\n"
    "DOMAINS is a domain (7), a range (1:1000), a list (1,5,9) or all; RESULT_TYPE\n"
    "is read as resquery reads it, or is a dataset's full path under\n"
    "/KORVELD/RESULT/; IDS is the rest of the line, read as resquery's\n"
    "grid_id_string. Blank lines and lines starting with # are skipped.\n"
    "\n"
    "  --format text   the report of resquery, for every question and domain (default)\n"
    "  --format csv    one record a row, reals exact\n"
    "  --format jsonl  one record a JSON object a line, reals exact\n"
    "  -j, --jobs N    answer N questions at once (default: the cores this process\n"
    "                  may use); the output is the same, in the questions' order\n"
    "  --progress      questions answered, rate and time left on standard error,\n"
    "                  wherever it goes (default: only on a terminal that does not\n"
    "                  show the report, once the run takes a second)\n"
    "  --no-progress   no progress line\n"
    "  --verbose       the HDF5 library's diagnostics too (or RESQUERY_DIAGNOSTICS=1)\n"
    "  -h, --help, --version\n"
    "  --check-resquery-arguments [--] domain_id grid_id_string\n"
    "                  whether resquery reads these arguments whole: exit 0, or\n"
    "                  4 with what it would drop or change (for resquery-strict)\n"
    "\n"
    "Exit status: 0 every question asked, 1 a file cannot be opened or read,\n"
    "2 the report cannot be written, 3 usage, 4 a malformed question line.\n"
    "See resquery-batch(1).\n";

// The program's own message, "resquery-batch: TEXT\n" (TEXT may end with its
// line feed already, as the texts of resquery's messages do).
std::string own_text(const std::string& text) {
    std::string line = std::string(program) + ": " + text;
    if (line.back() != '\n') line += '\n';
    return line;
}

std::string line_text(unsigned long long line, const std::string& problem) {
    return own_text("line " + std::to_string(line) + ": " + problem);
}

// The longest question line read; a longer one is that line's message
// (the rest of it skipped), and the run goes on.
constexpr std::size_t max_line_bytes = std::size_t{64} << 20;

// The problem of a line too long to read.
const char* const too_long_problem = "longer than 64 MiB, or more than memory holds: not read";

enum class line_read { line, too_long, end };

// The question lines of a stream, one at a time, up to max_line_bytes each.
struct line_reader {
    std::FILE* file = nullptr;
    bool owned = false;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::uint64_t consumed = 0;  // bytes of the stream read so far

    ~line_reader() {
        std::free(buffer);
        if (owned && file != nullptr) std::fclose(file);
    }
    // The next line without its line feed; too_long for a line longer than
    // max_line_bytes, or one that does not fit in memory; end at the end of
    // the stream or on an error.
    line_read next(const char*& line, std::size_t& length) {
        length = 0;
        bool any = false, too_long = false;
        int c;
        while ((c = getc_unlocked(file)) != EOF) {
            any = true;
            ++consumed;
            if (c == '\n') break;
            if (too_long) continue;
            if (length == max_line_bytes || (length == capacity && !grow())) {
                too_long = true;
                continue;
            }
            buffer[length++] = static_cast<char>(c);
        }
        if (!any) return line_read::end;
        line = buffer;
        return too_long ? line_read::too_long : line_read::line;
    }
    bool grow() {
        std::size_t more = capacity < 4096 ? 4096 : capacity * 2;
        if (more > max_line_bytes) more = max_line_bytes;
        char* bigger = static_cast<char*>(std::realloc(buffer, more));
        if (bigger == nullptr) return false;
        buffer = bigger;
        capacity = more;
        return true;
    }
};

// The arguments: options anywhere among the operands, `--` ending them.
struct batch_arguments {
    batch_format format = batch_format::text;
    bool help = false;
    bool version = false;
    bool check_arguments = false;  // --check-resquery-arguments DOMAIN_ID GRID_ID_STRING
    bool verbose = false;          // the library's diagnostics too
    unsigned jobs = 0;             // questions answered at once; 0: cores_for_jobs()
    progress_choice progress = progress_choice::automatic;
    std::vector<const char*> operands;
};

// The most questions answered at once.
constexpr unsigned max_jobs = 1024;

bool read_jobs(const char* text, unsigned& jobs, std::string& problem) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = text[0] >= '0' && text[0] <= '9' ? std::strtoul(text, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || errno != 0 || n < 1 || n > max_jobs) {
        problem = "invalid number of jobs '" + shown_text(text, std::strlen(text), 0) +
                  "' (a whole number from 1 to " + std::to_string(max_jobs) + ")";
        return false;
    }
    jobs = static_cast<unsigned>(n);
    return true;
}

bool read_format(const char* name, batch_format& format, std::string& problem) {
    if (std::strcmp(name, "text") == 0)
        format = batch_format::text;
    else if (std::strcmp(name, "csv") == 0)
        format = batch_format::csv;
    else if (std::strcmp(name, "jsonl") == 0)
        format = batch_format::jsonl;
    else {
        problem = "unknown format '" + shown_text(name, std::strlen(name), 0) + "' (text, csv or jsonl)";
        return false;
    }
    return true;
}

bool read_arguments(int argc, char** argv, batch_arguments& a, std::string& problem) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_end || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            a.operands.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            a.help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            a.version = true;
        } else if (std::strcmp(arg, "--verbose") == 0) {
            a.verbose = true;
        } else if (std::strcmp(arg, "--progress") == 0) {
            a.progress = progress_choice::on;
        } else if (std::strcmp(arg, "--no-progress") == 0) {
            a.progress = progress_choice::off;
        } else if (std::strcmp(arg, "--check-resquery-arguments") == 0) {
            a.check_arguments = true;
        } else if (std::strcmp(arg, "--format") == 0) {
            if (i + 1 == argc) {
                problem = "option '--format' needs a value";
                return false;
            }
            if (!read_format(argv[++i], a.format, problem)) return false;
        } else if (std::strncmp(arg, "--format=", 9) == 0) {
            if (!read_format(arg + 9, a.format, problem)) return false;
        } else if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "-j") == 0) {
            if (i + 1 == argc) {
                problem = "option '" + std::string(arg) + "' needs a value";
                return false;
            }
            if (!read_jobs(argv[++i], a.jobs, problem)) return false;
        } else if (std::strncmp(arg, "--jobs=", 7) == 0) {
            if (!read_jobs(arg + 7, a.jobs, problem)) return false;
        } else if (std::strncmp(arg, "-j", 2) == 0) {
            if (!read_jobs(arg + 2, a.jobs, problem)) return false;
        } else {
            problem = "unknown option '" + shown_text(arg, std::strlen(arg), 0) + "'";
            return false;
        }
    }
    if (a.help || a.version) return true;
    if (a.check_arguments) {
        if (a.operands.size() != 2) {
            problem = "--check-resquery-arguments takes domain_id and grid_id_string";
            return false;
        }
        return true;
    }
    if (a.operands.empty() || a.operands.size() > 2) {
        problem = a.operands.empty() ? "no h5_file" : "too many operands";
        return false;
    }
    return true;
}

// The text report's sink and its doors for the loop below.
report_sink& base_of(report_sink& sink) { return sink; }
report_sink& base_of(table_sink& sink) { return sink.base; }
void start_domain(report_sink&, const std::string&, bool, entity_id) {}
void begin_question(report_sink&, const result_kind_info&) {}
void end_question(report_sink&) {}
void end_table(report_sink&) {}
void report_failure(report_sink& sink, const std::string& text) { put_message(sink, text); }

// A failure that means the file could not be read, not a question that
// could not be answered: a request to a remote file that failed for good, or
// a damaged chunk index. The run then ends with batch_cannot_open.
bool file_unreadable(const status& s) {
    return !s.remote_reason.empty() || s.code == status_code::chunk_index_refused;
}

// Asks the question of every domain it names, each answered as a run of
// resquery for that domain answers it, its failure reported after it.
// `unreadable` is set when a failure was one of file_unreadable.
template <class Sink>
void ask_question(query_session& session, const question& q, Sink& sink, bool& unreadable,
                  const query_options& options = query_options(), bool searched = false) {
    session_target& target = target_of(session, *q.kind, q.path);
    const std::string& label = q.label;
    auto report = [&](const status& s) {
        unreadable = unreadable || file_unreadable(s);
        report_failure(sink, failure_text(s));
    };
    auto ask_one = [&](entity_id domain) {
        start_domain(sink, label, true, domain);
        status s = ask(session, target, domain, q.ids, answers_to(sink), options);
        if (!s.ok() && !sink_failed(sink)) report(s);
        return !sink_failed(sink);
    };
    // The domains are asked a group at a time: for a remote file the
    // searches of a group are made together first (search_ahead), so that
    // its round trips are shared; then each domain is answered in order.
    const std::size_t group = 1024;
    std::vector<entity_id> pending;
    auto ask_pending = [&]() {
        if (pending.size() > 1)
            search_ahead(session, target, pending.data(), pending.size(), q.ids);
        else
            target.searched_ahead = searched;  // with the questions after it
        bool going = true;
        for (entity_id domain : pending)
            if (!(going = ask_one(domain))) break;
        target.searched_ahead = false;
        pending.clear();
        return going;
    };
    auto ask_domain = [&](entity_id domain) {
        pending.push_back(domain);
        return pending.size() < group || ask_pending();
    };
    if (!q.domains.all) {
        for (const id_span& run : q.domains.runs)
            for (entity_id domain = run.first;; ++domain) {
                if (!ask_domain(domain)) return;
                if (domain == run.last) break;
            }
        ask_pending();
        return;
    }
    // Every domain of the index, in its order, read a block of rows at a time.
    status s = open_target_index(session, target);
    if (!s.ok()) {
        ask_pending();
        start_domain(sink, label, false, 0);
        report(s);
        return;
    }
    const std::uint64_t block = 1024;
    index_record rows[block];
    const std::uint64_t extent = target.index.extent;
    for (std::uint64_t first = 0; first < extent; first += block) {
        std::uint64_t n = extent - first < block ? extent - first : block;
        s = read_index_rows(target, first, n, rows);
        if (!s.ok()) {
            if (!ask_pending()) return;
            start_domain(sink, label, false, 0);
            report(s);
            return;
        }
        for (std::uint64_t i = 0; i < n; ++i)
            if (!ask_domain(rows[i].DOMAIN_ID)) return;
    }
    ask_pending();
}

// A question whose dataset cannot be chosen: the failure, for every domain
// it lists as a run of resquery for it would say it, or once for all.
template <class Sink>
void report_refused(const question& q, Sink& sink) {
    const std::string text = failure_text(q.refused);
    if (q.domains.all) {
        start_domain(sink, q.label, false, 0);
        report_failure(sink, text);
        return;
    }
    for (const id_span& run : q.domains.runs)
        for (entity_id domain = run.first;; ++domain) {
            start_domain(sink, q.label, true, domain);
            report_failure(sink, text);
            if (sink_failed(sink) || domain == run.last) break;
        }
}

// Everything the sink holds handed to the files, the output's stdio buffer
// included: after each question when the questions come from a pipe or a
// terminal, so that a program that writes a question and waits for its
// answer gets it.
void hand_on(report_sink& sink) {
    flush_sink(sink);
    if (sink.error != 0) return;
    errno = 0;
    if (std::fflush(sink.out.file) != 0) sink.error = errno != 0 ? errno : EIO;
}

bool regular_file(std::FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// The datasets chosen for the result types met so far, so that a question
// costs its searches, not another walk of the group tree.
struct cached_choice {
    line_reading reading;
    std::string problem;
    const result_kind_info* kind;
    std::string path, label;
    status refused;
};
using choice_cache = std::unordered_map<std::string, cached_choice>;
// The kinds read from the file's own record types, by dataset path: kept as
// long as the session, whose targets point into them, one per dataset
// whatever the texts that chose it.
using file_kinds = std::unordered_map<std::string, std::shared_ptr<const file_kind>>;

line_reading choose_cached(hid_t file, question& q, std::string& problem, choice_cache& cache,
                           file_kinds& kinds) {
    auto known = cache.find(q.result_type);
    if (known == cache.end()) {
        // Bounded, whatever the number of different result types.
        if (cache.size() >= 4096) cache.clear();
        cached_choice c;
        c.reading = choose_dataset(file, q, c.problem);
        if (q.read_kind != nullptr) {
            std::shared_ptr<const file_kind>& kept = kinds[q.path];
            if (kept == nullptr) kept = q.read_kind;
            q.kind = &kept->info;
            q.read_kind.reset();
        }
        c.kind = q.kind;
        c.path = q.path;
        c.label = q.label;
        c.refused = q.refused;
        known = cache.emplace(q.result_type, std::move(c)).first;
    }
    const cached_choice& c = known->second;
    problem = c.problem;
    q.kind = c.kind;
    q.path = c.path;
    q.label = c.label;
    q.refused = c.refused;
    return c.reading;
}

// Whether reading the next line may wait for more input: nothing left in the
// stream's buffer and nothing to read yet (for a stream of no descriptor, it
// may not).
bool next_line_may_wait(std::FILE* f) {
#if defined(__GLIBC__)
    if (f->_IO_read_ptr < f->_IO_read_end) return false;
#endif
    const int fd = fileno(f);
    if (fd < 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// A line read ahead of its turn: one of a remote file's questions waiting in
// the input while an earlier one is answered.
struct line_ahead {
    unsigned long long number = 0;
    line_reading reading = line_reading::malformed;
    question q;
    std::string problem;
    bool ahead = false;     // made ready with a question before it
    bool searched = false;  // its rows searched then
};

// For a remote file, before question `q` is answered: the lines waiting in
// the input, those read without blocking, are read into `later`; and the
// searches of `q` and of the questions of them that ask the same dataset go
// out together, in shared rounds of requests, as many as the cache holds the
// rows of, their rows left in the cache for the questions' turns. Returns
// whether the searches of `q` were made; `ended` and `read_error` say when the
// reading met the end of the input or a failure.
bool search_with_waiting(query_session& session, const question& q, line_reader& questions,
                         std::deque<line_ahead>& later, unsigned long long& lines_read,
                         bool& ended, int& read_error, const choice_cache& choices) {
    // Questions of one domain: one of many domains makes its own searches
    // together (ask_question).
    auto one_domain = [](const question& x) {
        return !x.domains.all && x.domains.runs.size() == 1 &&
               x.domains.runs.front().first == x.domains.runs.front().last;
    };
    if (!one_domain(q) || q.read_kind != nullptr) return false;
    session_target& target = target_of(session, *q.kind, q.path);
    if (!open_target_index(session, target).ok() || !locate_target_result(session, target).ok() ||
        !open_target_result(session, target).ok())
        return false;
    const std::size_t most = searches_held(target.result_rows);
    // Lines that ask something else wait as well: bounded.
    const std::size_t most_lines = 4096;
    std::vector<entity_id> domains;
    std::vector<const id_list*> ids;
    std::vector<line_ahead*> members;
    std::size_t searches = 0;
    // Adds the question `x`; false when its searches do not fit.
    auto add = [&](const question& x) {
        const std::size_t each = searches_of(x.ids);
        if (each == 0 || searches + each > most) return false;
        domains.push_back(x.domains.runs.front().first);
        ids.push_back(&x.ids);
        searches += each;
        return true;
    };
    // Whether waiting line `a` asks the dataset of `q`, as chosen before.
    auto same_dataset = [&](const line_ahead& a) {
        if (a.reading != line_reading::question || !one_domain(a.q)) return false;
        auto c = choices.find(a.q.result_type);
        return c != choices.end() && c->second.reading == line_reading::question &&
               c->second.refused.ok() && c->second.kind == q.kind && c->second.path == q.path;
    };
    if (!add(q)) return false;
    bool room = true;
    for (line_ahead& a : later) {
        if (a.ahead || !same_dataset(a)) continue;
        if (!(room = add(a.q))) break;
        members.push_back(&a);
    }
    while (room && !ended && later.size() < most_lines && !next_line_may_wait(questions.file)) {
        const char* line = nullptr;
        std::size_t length = 0;
        errno = 0;
        const line_read got = questions.next(line, length);
        if (got == line_read::end) {
            ended = true;
            if (std::ferror(questions.file)) read_error = errno != 0 ? errno : EIO;
            break;
        }
        line_ahead& a = later.emplace_back();
        a.number = ++lines_read;
        if (got == line_read::too_long)
            a.problem = too_long_problem;
        else
            a.reading = read_question(line, length, a.q, a.problem);
        if (!same_dataset(a)) continue;
        if (!(room = add(a.q))) break;
        members.push_back(&a);
    }
    if (domains.size() < 2) return false;
    std::vector<made_ahead> made(domains.size());
    search_ahead(session, target, domains.data(), ids.data(), domains.size(), made.data());
    // A question whose rows were searched searches them again at its turn,
    // in the cache; one whose domain was kept reads it whole from there; one
    // of neither (a domain not in the index, a failed request) meets that at
    // its turn as it would have.
    // A domain left for want of room in the cache goes with a later round;
    // one left for any other reason is asked as it would have been. Room
    // runs short only beside domains that were kept.
    const bool some_kept = std::count(made.begin(), made.end(), made_ahead::kept) > 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i]->searched = made[i + 1] == made_ahead::searched;
        members[i]->ahead = made[i + 1] != made_ahead::nothing || !some_kept;
    }
    return made[0] == made_ahead::searched;
}

// Every question of the reader, in order. Returns batch_all_asked,
// batch_cannot_open when a question met a file that cannot be read (this
// before a malformed line), or batch_malformed_line; a failed write stops it
// (the sink says so), and so
// does a failed read of the questions (`read_error` set to its errno).
template <class Sink>
int ask_all(query_session& session, line_reader& questions, Sink& sink, int& read_error,
            progress_meter& progress) {
    int exit_status = batch_all_asked;
    question q;
    std::string problem;
    const char* line = nullptr;
    std::size_t length = 0;
    unsigned long long number = 0;
    const bool answer_at_once = !regular_file(questions.file);
    choice_cache choices;
    file_kinds kinds;
    bool unreadable = false;
    // A remote file's questions waiting in the input are read ahead of their
    // turn, so that their searches share rounds of requests.
    const bool remote = remote_cache_of(session.file) != nullptr;
    std::deque<line_ahead> later;
    unsigned long long lines_read = 0;
    bool ended = false;
    int ahead_error = 0;
    errno = 0;
    while (true) {
        line_reading reading = line_reading::malformed;
        bool searched = false, ahead = false;
        if (!later.empty()) {
            line_ahead& a = later.front();
            number = a.number;
            reading = a.reading;
            q = std::move(a.q);
            problem = std::move(a.problem);
            searched = a.searched;
            ahead = a.ahead;
            later.pop_front();
        } else {
            line_read got;
            if (ended || (got = questions.next(line, length)) == line_read::end) break;
            number = ++lines_read;
            if (got == line_read::too_long)
                problem = too_long_problem;
            else
                reading = read_question(line, length, q, problem);
        }
        if (reading == line_reading::question) reading = choose_cached(session.file, q, problem, choices, kinds);
        if (reading == line_reading::malformed) {
            put_message(base_of(sink), line_text(number, problem));
            if (!unreadable) exit_status = batch_malformed_line;
        } else if (reading == line_reading::question && !q.refused.ok()) {
            note_remote_failure(session.file, q.refused);
            unreadable = unreadable || file_unreadable(q.refused);
            if (q.kind != nullptr) begin_question(sink, *q.kind);
            report_refused(q, sink);
        } else if (reading == line_reading::question) {
            if (remote && !ahead)
                searched = search_with_waiting(session, q, questions, later, lines_read, ended,
                                               ahead_error, choices);
            begin_question(sink, *q.kind);
            ask_question(session, q, sink, unreadable, query_options(), searched);
            end_question(sink);
        }
        if (unreadable) exit_status = batch_cannot_open;
        if (answer_at_once && reading != line_reading::skipped) hand_on(base_of(sink));
        if (sink_failed(sink)) return exit_status;
        if (reading != line_reading::skipped) note_question(progress, questions.consumed);
        errno = 0;
    }
    if (std::ferror(questions.file)) read_error = ahead_error != 0 ? ahead_error : errno != 0 ? errno : EIO;
    end_table(sink);
    return exit_status;
}

// ---------------------------------------------------------------------------
// Many questions at once.
//
// The line reader (the calling thread) reads the questions and chooses their
// datasets in order, as above; workers answer them, each into a log of its
// own question; one writer takes the logs in the questions' order and hands
// their bytes to the run's one sink, just as ask_all's sink would have had
// them, so the output and its order with the messages (the two streams in
// one file, one file opened twice, a pipe, a terminal) are those of one
// worker.
//
// Each worker has a session of its own over the one open file, with its own
// readers and cache, the caches keeping to one budget for the run
// (cache_budget_pool), and answers the questions of its share of the domains
// (worker_of), so that each cache holds the blocks of its own domains. A
// session shared by the workers would need its targets, readers and cache
// made safe for threads, and a lock or more on every search; one a worker
// needs none, and costs only each worker's first reads of each dataset.
// Measured on 10,000 questions of 10 IDs over the 2000 domains of the
// 20M-row file: 287,000 reads with one worker, 293,000 with four caches of a
// quarter of the budget each, 308,000 with four caches in one pool of the
// whole budget, in the same time.
//
// The HDF5 library is not safe for threads: every call into it holds
// library_guard, and the tool's own reads (pread, its inflater) take none,
// so the workers meet only at the library's calls. The library's print-out
// of a failure, made on the failing call's thread under the lock, goes into
// the log of that thread's question; a worker never waits for the writer
// while it holds the lock, since the question being written may need it.

// What a question's answer wrote, in order.
enum class piece_kind : unsigned char {
    out,     // bytes of the output stream
    err,     // a message on the error stream (the library's diagnostics too)
    header,  // a CSV header line, written unless the line before has its columns
};

struct answer_piece {
    piece_kind kind = piece_kind::out;
    std::string bytes;
    const record_layout* layout = nullptr;  // of a header
};

// One question line, from its reading to its answer written.
struct question_slot {
    unsigned long long number = 0;
    line_reading reading = line_reading::question;
    std::string problem;
    question q;
    std::vector<answer_piece> pieces;  // written by the worker, not yet by the writer
    std::size_t held = 0;              // their bytes
    bool done = false;
    bool unreadable = false;           // a failure was one of file_unreadable
    int error = 0;                     // the worker's sink failed (out of memory): the run's failure
    std::size_t asked = 0;             // bytes of the question (its line, its IDs)
    std::uint64_t read_to = 0;         // bytes of the questions read up to its end
};

// The bytes the answers not yet written may hold in all before a worker
// waits for the writer (but for the one being written, which the writer
// takes as it comes), and the bytes of the questions read and not yet
// written before the reading waits: memory stays bounded however long the
// answers and the questions are.
constexpr std::size_t pipeline_bytes = std::size_t{16} << 20;

struct pipeline {
    std::mutex m;
    std::condition_variable written;  // the writer has something to write
    std::condition_variable room;     // the writer took pieces or a question
    // Every question read and not yet written, in order; the first is the
    // one the writer writes.
    std::deque<std::unique_ptr<question_slot>> slots;
    // Every worker's questions read and not yet taken, and its wake-up.
    std::vector<std::deque<question_slot*>> waiting;
    std::vector<std::unique_ptr<std::condition_variable>> work;
    std::vector<bool> idle;      // each worker's: waiting for a question
    std::size_t waiting_count = 0;  // questions read, not yet taken
    std::size_t most_slots = 0;  // questions read and not yet written, at most
    std::size_t held = 0;        // bytes of the answers not yet written
    std::size_t asked = 0;       // bytes of the questions (their IDs) not yet written
    bool reading_done = false;
    bool stop = false;  // a write failed: every thread stops
};

// Where a worker's output goes: the log of the question it answers.
struct log_place {
    pipeline* line = nullptr;
    question_slot* slot = nullptr;
    std::size_t number = 0;  // the worker's, among them
};

// A stream of a worker's sink.
struct log_stream {
    log_place* place = nullptr;
    piece_kind kind = piece_kind::out;
};

// What the workers' sinks take of the run's: whether the two streams share a
// file or are one, whether the output is a terminal, the format.
struct sink_setup {
    bool shared = false;
    bool merged = false;
    bool terminal = false;
    batch_format format = batch_format::text;
};

template <class Sink>
struct worker {
    log_place place;
    Sink sink;
    query_session session;
    query_options options;  // the threads a whole domain may use beside the other workers
    log_stream out_stream, err_stream;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    std::thread thread;
};

// The slot, and the sink to settle, that the library's diagnostics printed
// on this thread belong to.
thread_local question_slot* diagnostics_slot = nullptr;
thread_local report_sink* diagnostics_sink = nullptr;

// Appends to the log of `slot`. A worker waits while the answers not yet
// written hold too much and its question is not the one being written,
// unless `may_wait` is false (the library's diagnostics, printed under
// the library's lock). False once the run stops.
bool append_piece(pipeline& line, question_slot& slot, piece_kind kind, const char* bytes,
                  std::size_t n, const record_layout* layout, bool may_wait) {
    // Made before the lock is taken, so that the others wait for no copy.
    answer_piece piece;
    piece.kind = kind;
    piece.bytes.assign(bytes, n);
    piece.layout = layout;
    std::unique_lock<std::mutex> lock(line.m);
    if (line.stop) return false;
    slot.pieces.push_back(std::move(piece));
    slot.held += n;
    line.held += n;
    const bool first = line.slots.front().get() == &slot;
    // Never while in the library (its print-out of a failure): the question
    // being written may need the lock.
    if (may_wait && !first && line.held > pipeline_bytes && library_guard_depth() == 0) {
        line.room.wait(lock, [&] {
            return line.stop || line.slots.front().get() == &slot || line.held <= pipeline_bytes;
        });
        const bool now_first = line.slots.front().get() == &slot;
        lock.unlock();
        if (now_first) line.written.notify_one();
        return true;
    }
    lock.unlock();
    if (first) line.written.notify_one();
    return true;
}

ssize_t write_to_log(void* cookie, const char* bytes, std::size_t n) {
    log_stream& stream = *static_cast<log_stream*>(cookie);
    log_place& place = *stream.place;
    if (!append_piece(*place.line, *place.slot, stream.kind, bytes, n, nullptr, true)) {
        errno = EPIPE;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

std::FILE* open_log_stream(log_stream& stream) {
    cookie_io_functions_t io = {nullptr, write_to_log, nullptr, nullptr};
    std::FILE* f = fopencookie(&stream, "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// A worker's CSV headers, into its question's log.
void header_to_log(table_sink& sink, const record_layout& layout, const std::string& header) {
    log_place& place = *static_cast<log_place*>(sink.header_data);
    flush_sink(sink.base);
    if (!append_piece(*place.line, *place.slot, piece_kind::header, header.data(), header.size(), &layout,
                      true) &&
        sink.base.error == 0)
        sink.base.error = EPIPE;
}

// The library's print-out of a failure: the worker's pending bytes handed
// to its log first, then the print-out itself, into the log of the question
// being read or answered on this thread.
struct question_diagnostics {
    library_printer printer;  // the one wrapped
    pipeline* line = nullptr;
    // A library built thread-safe numbers the threads in its print-out
    // ("... thread 1:") and keeps a printer for each thread: the workers'
    // print-outs are given the number of the thread that reads the
    // questions, which one worker would have printed.
    std::string thread_number;
};

// The number the library gives this thread in its print-out (empty when it
// prints none): that of a print-out of one error made up for the purpose.
std::string library_thread_number() {
    hid_t stack = H5Ecreate_stack();
    if (stack < 0) return std::string();
    char* text = nullptr;
    std::size_t n = 0;
    std::FILE* f = open_memstream(&text, &n);
    if (f != nullptr) {
        if (H5Epush2(stack, __FILE__, "library_thread_number", __LINE__, H5E_ERR_CLS, H5E_ARGS,
                     H5E_BADVALUE, "none") >= 0)
            (void)H5Eprint2(stack, f);
        std::fclose(f);
    }
    (void)H5Eclose_stack(stack);
    std::string printed = text != nullptr ? std::string(text, n) : std::string();
    std::free(text);
    const std::string mark = ") thread ";
    const std::size_t at = printed.find(mark);
    const std::size_t end = printed.find(':', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos || printed.find('\n') < end)
        return std::string();
    return printed.substr(at + mark.size(), end - at - mark.size());
}

// The thread's number in each heading line of a print-out
// ("HDF5-DIAG: Error detected in HDF5 (1.10.8) thread 2:") made `number`.
void renumber_thread(std::string& printed, const std::string& number) {
    const std::string heading = "-DIAG: Error detected in ", mark = ") thread ";
    for (std::size_t line = 0; line < printed.size();) {
        std::size_t end = printed.find('\n', line);
        if (end == std::string::npos) end = printed.size();
        const std::size_t h = printed.find(heading, line);
        const std::size_t at = h < end ? printed.find(mark, h) : std::string::npos;
        const std::size_t colon = at < end ? printed.find(':', at) : std::string::npos;
        if (colon < end) {
            const std::size_t first = at + mark.size();
            printed.replace(first, colon - first, number);
            end = printed.find('\n', first);
            if (end == std::string::npos) end = printed.size();
        }
        line = end + 1;
    }
}

herr_t collect_diagnostics(hid_t stack, void* data) {
    question_diagnostics& c = *static_cast<question_diagnostics*>(data);
    const library_printer& wrapped = c.printer;
    if (wrapped.function == nullptr) return 0;
    if (diagnostics_slot == nullptr) return wrapped.function(stack, wrapped.data);
    if (diagnostics_sink != nullptr) settle_before_library(*diagnostics_sink);
    char* text = nullptr;
    std::size_t n = 0;
    std::FILE* f = open_memstream(&text, &n);
    if (f == nullptr) return wrapped.function(stack, wrapped.data);
    // The library's own printer prints where its data says, on standard
    // error when it says nothing: here into the log.
    herr_t r = wrapped.function(stack, wrapped.data != nullptr ? wrapped.data : f);
    std::fclose(f);
    std::string printed(text != nullptr ? text : "", n);
    std::free(text);
    if (!c.thread_number.empty()) renumber_thread(printed, c.thread_number);
    append_piece(*c.line, *diagnostics_slot, piece_kind::err, printed.data(), printed.size(),
                 nullptr, false);
    return r;
}

// A worker's answer of one question line into its sink, as ask_all's loop
// answers it.
template <class Sink>
void answer_slot(query_session& session, question_slot& slot, Sink& sink,
                 const query_options& options) {
    const question& q = slot.q;
    if (slot.reading == line_reading::malformed) {
        put_message(base_of(sink), line_text(slot.number, slot.problem));
        return;
    }
    if (!q.refused.ok()) {
        slot.unreadable = file_unreadable(q.refused);
        if (q.kind != nullptr) begin_question(sink, *q.kind);
        report_refused(q, sink);
        return;
    }
    bool unreadable = false;
    begin_question(sink, *q.kind);
    ask_question(session, q, sink, unreadable, options);
    end_question(sink);
    slot.unreadable = unreadable;
}

void prepare(table_sink& sink, const sink_setup& setup, log_place& place) {
    sink.format = setup.format;
    sink.header_to = header_to_log;
    sink.header_data = &place;
}
void prepare(report_sink&, const sink_setup&, log_place&) {}
void before_question(table_sink& sink) { sink.headed = nullptr; }
void before_question(report_sink&) {}
batch_format format_of(const table_sink& sink) { return sink.format; }
batch_format format_of(const report_sink&) { return batch_format::text; }

// A worker's sink over its logs, standing for the run's.
template <class Sink>
bool open_worker_sink(worker<Sink>& w, const sink_setup& setup) {
    w.out = open_log_stream(w.out_stream);
    w.err = open_log_stream(w.err_stream);
    if (w.out == nullptr || w.err == nullptr) return false;
    prepare(w.sink, setup, w.place);
    report_sink& base = base_of(w.sink);
    if (!open_sink(base, w.out, w.err)) return false;
    base.shared = setup.shared;
    base.merged = setup.merged;
    base.misses = base.merged ? &base.out : &base.err;
    base.terminal = setup.terminal;
    return true;
}

// The library's printer of this thread (it keeps one a thread when it is
// built thread-safe, else one for all): the collection, or none when the
// run prints none.
void set_thread_printer(question_diagnostics& c) {
    library_guard guard;
    if (c.printer.function == nullptr)
        library_printer_off();
    else
        (void)H5Eset_auto2(H5E_DEFAULT, collect_diagnostics, &c);
}

template <class Sink>
void run_worker(worker<Sink>& w, question_diagnostics& diagnostics) {
    set_thread_printer(diagnostics);
    pipeline& line = *w.place.line;
    Sink& sink = w.sink;
    report_sink& base = base_of(sink);
    for (;;) {
        question_slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(line.m);
            line.idle[w.place.number] = true;
            line.work[w.place.number]->wait(
                lock, [&] { return line.stop || line.reading_done || line.waiting_count > 0; });
            line.idle[w.place.number] = false;
            if (line.stop || line.waiting_count == 0) break;
            // Its own next question, or else the one read first of all those
            // waiting, which holds the writer up soonest.
            std::deque<question_slot*>* from = &line.waiting[w.place.number];
            if (from->empty())
                for (std::deque<question_slot*>& other : line.waiting)
                    if (!other.empty() && (from->empty() || other.front()->number < from->front()->number))
                        from = &other;
            slot = from->front();
            from->pop_front();
            --line.waiting_count;
        }
        w.place.slot = slot;
        base.error = 0;
        before_question(sink);
        diagnostics_slot = slot;
        diagnostics_sink = &base;
        answer_slot(w.session, *slot, sink, w.options);
        flush_sink(base);
        diagnostics_slot = nullptr;
        diagnostics_sink = nullptr;
        std::unique_lock<std::mutex> lock(line.m);
        if (line.stop) break;
        slot->error = base.error;
        slot->done = true;
        const bool first = line.slots.front().get() == slot;
        lock.unlock();
        if (first) line.written.notify_one();
    }
}

void put_csv_header(report_sink&, const record_layout&, const std::string&) {}

// The writer: the questions' logs handed to the run's sink in order, as
// ask_all's sink would have had them; the run's status as ask_all gives it.
template <class Sink>
void run_writer(pipeline& line, Sink& real, bool answer_at_once, int& exit_status,
                progress_meter& progress) {
    bool unreadable = false;
    std::vector<answer_piece> pieces;
    for (;;) {
        question_slot* slot = nullptr;
        bool finished = false;
        {
            std::unique_lock<std::mutex> lock(line.m);
            line.written.wait(lock, [&] {
                return line.stop || (line.slots.empty() && line.reading_done) ||
                       (!line.slots.empty() &&
                        (!line.slots.front()->pieces.empty() || line.slots.front()->done));
            });
            if (line.stop || line.slots.empty()) break;
            slot = line.slots.front().get();
            finished = slot->done;
            pieces.swap(slot->pieces);
            const bool over = line.held > pipeline_bytes;
            line.held -= slot->held;
            slot->held = 0;
            if (over) line.room.notify_all();
        }
        report_sink& base = base_of(real);
        for (const answer_piece& piece : pieces) {
            if (piece.kind == piece_kind::out)
                put_out(base, piece.bytes.data(), piece.bytes.size());
            else if (piece.kind == piece_kind::err)
                put_message(base, piece.bytes);
            else
                put_csv_header(real, *piece.layout, piece.bytes);
        }
        pieces.clear();
        if (finished && slot->error != 0 && base.error == 0) base.error = slot->error;
        if (finished) {
            if (slot->reading == line_reading::malformed && !unreadable)
                exit_status = batch_malformed_line;
            else if (slot->reading == line_reading::question && slot->q.kind != nullptr)
                begin_question(real, *slot->q.kind);
            unreadable = unreadable || slot->unreadable;
            if (unreadable) exit_status = batch_cannot_open;
            if (answer_at_once) hand_on(base);
            note_question(progress, slot->read_to);
        }
        std::unique_ptr<question_slot> written;  // freed with the lock given back
        std::unique_lock<std::mutex> lock(line.m);
        if (sink_failed(real)) {
            line.stop = true;
            for (auto& work : line.work) work->notify_all();
            line.room.notify_all();
            break;
        }
        if (finished) {
            written = std::move(line.slots.front());
            line.slots.pop_front();
            line.asked -= written->asked;
            lock.unlock();
            line.room.notify_all();
        }
    }
}

// The worker of a question: by its first domain, so that each worker's
// cache holds the blocks of its own domains and the run's budget, split,
// holds as much as one cache of the whole budget would; questions of every
// domain, and lines that ask nothing, in turn.
std::size_t worker_of(const question_slot& slot, unsigned jobs, std::size_t& next) {
    const question& q = slot.q;
    if (slot.reading == line_reading::question && q.refused.ok() && !q.domains.all &&
        !q.domains.runs.empty()) {
        const std::uint64_t domain = static_cast<std::uint64_t>(q.domains.runs.front().first);
        return static_cast<std::size_t>(domain % jobs);
    }
    next = (next + 1) % jobs;
    return next;
}

// ask_all with `jobs` workers.
template <class Sink>
int ask_all_at_once(query_session& session, line_reader& questions, Sink& sink, int& read_error,
                    unsigned jobs, progress_meter& progress) {
    pipeline line;
    // Enough questions ahead that a worker slow on one (or not given a
    // core for a while) seldom holds the others up.
    line.most_slots = 256 + 32 * static_cast<std::size_t>(jobs);
    line.waiting.resize(jobs);
    line.idle.assign(jobs, false);
    for (unsigned i = 0; i < jobs; ++i) line.work.push_back(std::make_unique<std::condition_variable>());
    std::size_t next_worker = 0;
    question_diagnostics diagnostics;
    diagnostics.line = &line;
    {
        library_guard guard;
        diagnostics.thread_number = library_thread_number();
        (void)replace_library_printer(diagnostics.printer, collect_diagnostics, &diagnostics, true);
    }

    // One cache budget for the run, which the workers' caches share.
    cache_budget_pool budget;
    session_options options;
    options.shared_budget = &budget;
    const report_sink& run_sink = base_of(sink);
    sink_setup setup;
    setup.shared = run_sink.shared;
    setup.merged = run_sink.merged;
    setup.terminal = run_sink.terminal;
    setup.format = format_of(sink);
    // Workers are made as the questions need them, up to `jobs`: a run of a
    // few questions starts few (each costs a session, its logs and a thread).
    std::vector<std::unique_ptr<worker<Sink>>> workers(jobs);
    const unsigned cores = usable_cores();
    // Makes worker i with its logs and session; false when memory runs out.
    auto make_worker = [&](unsigned i) {
        library_guard guard;
        workers[i] = std::make_unique<worker<Sink>>();
        worker<Sink>& w = *workers[i];
        w.place.line = &line;
        w.place.number = i;
        w.out_stream = {&w.place, piece_kind::out};
        w.err_stream = {&w.place, piece_kind::err};
        const bool ready = open_worker_sink(w, setup);
        open_session(session.file, w.session, options);
        // A whole domain read and formatted over the cores the workers
        // leave, if any.
        w.options.parallel.threads = cores > jobs ? cores / jobs : 1;
        base_of(w.sink).parallel = w.options.parallel;
        return ready;
    };
    auto close_worker = [&](std::unique_ptr<worker<Sink>>& w) {
        library_guard guard;
        if (w->out != nullptr) std::fclose(w->out);
        if (w->err != nullptr) std::fclose(w->err);
        w.reset();
    };
    auto close_workers = [&] {
        for (auto& w : workers)
            if (w != nullptr) close_worker(w);
    };
    // Starts worker i's thread; false when no thread is to be had.
    auto start_worker = [&](unsigned i) {
        worker<Sink>* wp = workers[i].get();
        try {
            wp->thread = std::thread([wp, &diagnostics] { run_worker(*wp, diagnostics); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    };
    // The worker to give a question meant for worker k: k, made now if it
    // is not yet, unless no question waits and a worker made before has
    // none; the first when k cannot be made or started.
    auto worker_for = [&](std::size_t k) -> std::size_t {
        if (workers[k] != nullptr) return k;
        {
            std::lock_guard<std::mutex> lock(line.m);
            if (line.waiting_count == 0)
                for (std::size_t i = 0; i < jobs; ++i)
                    if (workers[i] != nullptr && line.idle[i]) return i;
        }
        const unsigned i = static_cast<unsigned>(k);
        if (make_worker(i) && start_worker(i)) return k;
        close_worker(workers[k]);
        return 0;
    };
    if (!make_worker(0)) {
        close_workers();
        base_of(sink).error = ENOMEM;
        return batch_all_asked;
    }
    line.idle[0] = true;  // no question taken yet
    int exit_status = batch_all_asked;
    const bool answer_at_once = !regular_file(questions.file);
    std::thread writer;
    bool started = start_worker(0);
    if (started) {
        try {
            writer = std::thread(
                [&] { run_writer(line, sink, answer_at_once, exit_status, progress); });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        // No threads to be had: the questions, none read yet, are answered
        // one after the other.
        {
            std::lock_guard<std::mutex> lock(line.m);
            line.stop = true;
            for (auto& work : line.work) work->notify_all();
        }
        if (workers[0]->thread.joinable()) workers[0]->thread.join();
        close_workers();
        {
            library_guard guard;
            diagnostics.printer.restore();
        }
        library_diagnostics_after_report ordered(base_of(sink));
        return ask_all(session, questions, sink, read_error, progress);
    }

    choice_cache choices;
    file_kinds kinds;
    const char* text = nullptr;
    std::size_t length = 0;
    unsigned long long number = 0;
    errno = 0;
    line_read got = line_read::end;
    int read_errno = 0;
    for (;;) {
        if (answer_at_once && next_line_may_wait(questions.file)) {
            // Every question read so far answered and handed on before the
            // reading waits for the next.
            std::unique_lock<std::mutex> lock(line.m);
            line.room.wait(lock, [&] { return line.stop || line.slots.empty(); });
        }
        {
            std::lock_guard<std::mutex> lock(line.m);
            if (line.stop) break;
        }
        errno = 0;
        if ((got = questions.next(text, length)) == line_read::end) {
            read_errno = errno;
            break;
        }
        auto slot = std::make_unique<question_slot>();
        slot->number = ++number;
        slot->read_to = questions.consumed;
        question& q = slot->q;
        if (got == line_read::too_long) {
            slot->reading = line_reading::malformed;
            slot->problem = too_long_problem;
        } else {
            slot->reading = read_question(text, length, q, slot->problem);
        }
        if (slot->reading == line_reading::skipped) continue;
        if (slot->reading == line_reading::question) {
            library_guard guard;
            diagnostics_slot = slot.get();
            slot->reading = choose_cached(session.file, q, slot->problem, choices, kinds);
            if (slot->reading == line_reading::question && !q.refused.ok())
                note_remote_failure(session.file, q.refused);
            diagnostics_slot = nullptr;
        }
        slot->asked = length + q.ids.spans.size() * sizeof(id_span);
        std::unique_lock<std::mutex> lock(line.m);
        line.room.wait(lock, [&] {
            return line.stop || line.slots.empty() ||
                   (line.slots.size() < line.most_slots && line.asked <= pipeline_bytes);
        });
        if (line.stop) break;
        lock.unlock();
        std::size_t k = worker_for(worker_of(*slot, jobs, next_worker));
        lock.lock();
        if (line.stop) break;
        line.asked += slot->asked;
        line.waiting[k].push_back(slot.get());
        ++line.waiting_count;
        line.slots.push_back(std::move(slot));
        // Its worker, or another that waits for a question.
        if (!line.idle[k])
            for (std::size_t i = 0; i < jobs; ++i)
                if (workers[i] != nullptr && line.idle[i]) {
                    k = i;
                    break;
                }
        lock.unlock();
        line.work[k]->notify_one();
    }
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(line.m);
        line.reading_done = true;
        stopped = line.stop;
        for (auto& work : line.work) work->notify_all();
        line.written.notify_one();
    }
    if (!stopped && got == line_read::end && std::ferror(questions.file))
        read_error = read_errno != 0 ? read_errno : EIO;
    writer.join();
    for (auto& w : workers)
        if (w != nullptr) w->thread.join();
    close_workers();
    {
        library_guard guard;
        diagnostics.printer.restore();
    }
    if (!sink_failed(sink)) end_table(sink);
    return exit_status;
}

int say(std::FILE* stream, const std::string& text, int exit_status) {
    std::fputs(text.c_str(), stream);
    return exit_status;
}

}  // namespace

int run_batch(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    batch_arguments args;
    std::string problem;
    if (!read_arguments(argc, argv, args, problem)) {
        std::string text = own_text(problem) + usage_line +
                           "Try 'resquery-batch --help' for more information.\n";
        std::fputs(text.c_str(), err);
        std::fflush(err);
        return batch_usage;
    }
    if (args.help || args.version) {
        errno = 0;
        int written = args.help ? std::fprintf(out, "%s\n%s", usage_line, help_text)
                                : std::fprintf(out, "%s %s\n", program, RESQUERY_VERSION);
        if (written < 0 || std::fflush(out) != 0)
            return say(err, own_text(failure_text(write_failure())), batch_write_failed);
        return batch_all_asked;
    }

    if (args.check_arguments) {
        // Whether resquery reads its domain_id and grid_id_string whole: for
        // resquery-strict, which refuses to run it on a reading that drops
        // or changes part of them.
        std::string why;
        if (resquery_reads_whole(args.operands[0], args.operands[1], why)) return batch_all_asked;
        errno = 0;
        if (std::fprintf(out, "%s\n", why.c_str()) < 0 || std::fflush(out) != 0)
            return say(err, own_text(failure_text(write_failure())), batch_write_failed);
        return batch_malformed_line;
    }

    const char* h5_file = args.operands[0];
    const char* questions_name = args.operands.size() > 1 ? args.operands[1] : "-";
    line_reader questions;
    if (std::strcmp(questions_name, "-") == 0) {
        if (in == nullptr)
            return say(err, own_text("no questions: standard input is closed"), batch_cannot_open);
        questions.file = in;
    } else {
        questions.file = std::fopen(questions_name, "r");
        questions.owned = true;
        if (questions.file == nullptr) {
            const int why = errno;
            return say(err,
                       own_text("cannot open questions file " +
                                shown_text(questions_name, std::strlen(questions_name), 0) + ": " +
                                std::strerror(why)),
                       batch_cannot_open);
        }
    }

    // One line of its own for each failure; the library's print-out of its
    // error stack only when asked for.
    keep_library_diagnostics_if_asked(args.verbose);
    file_handle file;
    status opened = open_result_file(h5_file, file, nullptr);
    if (!opened.ok()) {
        std::string text = own_text(cannot_open_text(opened.path.c_str()));
        if (!opened.detail.empty()) text += own_text(opened.detail);
        return say(err, text, batch_cannot_open);
    }

    query_session session;
    open_session(file.get(), session);
    int exit_status = batch_all_asked;
    int read_error = 0;
    report_sink* base = nullptr;
    table_sink table;
    report_sink text;
    if (args.format == batch_format::text) {
        base = &text;
    } else {
        table.format = args.format;
        base = &table.base;
    }
    if (!open_sink(*base, out, err))
        return say(err, own_text(failure_text(failure(status_code::out_of_memory))),
                   batch_write_failed);
    // How far the run is, on standard error, erased before every write that
    // could meet it.
    progress_meter progress = start_progress(args.progress, *base, questions.file);
    erase_before_writes(progress, *base);
    {
        // A remote file is answered by one worker: its questions call the
        // library throughout, one at a time, and its rounds of searches are
        // made together within one session, which fetches each byte once.
        const unsigned jobs = remote_cache_of(file.get()) != nullptr ? 1
                              : args.jobs != 0                        ? args.jobs
                                                                      : cores_for_jobs();
        // Many workers collect the library's diagnostics with their answers.
        std::optional<library_diagnostics_after_report> ordered;
        if (jobs == 1) ordered.emplace(*base);
        if (jobs == 1 && args.format == batch_format::text)
            exit_status = ask_all(session, questions, text, read_error, progress);
        else if (jobs == 1)
            exit_status = ask_all(session, questions, table, read_error, progress);
        else if (args.format == batch_format::text)
            exit_status = ask_all_at_once(session, questions, text, read_error, jobs, progress);
        else
            exit_status = ask_all_at_once(session, questions, table, read_error, jobs, progress);
        // Gone before the last of the report and the messages.
        end_progress(progress);
        flush_sink(*base);
    }
    status s = sink_failed(*base) ? output_failure(base->error) : status();
    if (s.ok()) s = flush_checked(out);
    if (s.ok()) s = flush_checked(err);
    if (!s.ok()) {
        std::fputs(own_text(failure_text(s)).c_str(), err);
        std::fflush(err);
        return batch_write_failed;
    }
    if (read_error != 0)
        return say(err,
                   own_text("cannot read questions file " +
                            shown_text(questions_name, std::strlen(questions_name), 0) + ": " +
                            std::strerror(read_error)),
                   batch_cannot_open);
    return exit_status;
}

int report_closed_output(std::FILE* err) {
    say(err, own_text(failure_text(output_failure(EBADF))), batch_write_failed);
    std::fflush(err);
    return batch_write_failed;
}

int close_batch_output(std::FILE* out, std::FILE* err, int exit_status) {
    errno = 0;
    bool closed = std::fclose(out) == 0;
    if (!closed && exit_status != batch_write_failed) {
        std::fputs(own_text(failure_text(write_failure())).c_str(), err);
        exit_status = batch_write_failed;
    }
    if (std::fflush(err) != 0 || std::ferror(err)) return batch_write_failed;
    return exit_status;
}

}  // namespace resquery
