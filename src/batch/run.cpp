// resquery-batch's run: its arguments, the questions asked one after the
// other of one session, and the report of each in the chosen format.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "batch/batch.h"
#include "batch/table_sink.h"
#include "messages/messages.h"
#include "query/whole_id_list.h"
#include "base/handle.h"
#include "query/report.h"
#include "records/result_kinds.h"
#include "remote/remote.h"
#include "query/ask.h"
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

enum class line_read { line, too_long, end };

// The question lines of a stream, one at a time, up to max_line_bytes each.
struct line_reader {
    std::FILE* file = nullptr;
    bool owned = false;
    char* buffer = nullptr;
    std::size_t capacity = 0;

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
    std::vector<const char*> operands;
};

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
void ask_question(query_session& session, const question& q, Sink& sink, bool& unreadable) {
    session_target& target = target_of(session, *q.kind, q.path);
    const std::string& label = q.label;
    auto report = [&](const status& s) {
        unreadable = unreadable || file_unreadable(s);
        report_failure(sink, failure_text(s));
    };
    auto ask_one = [&](entity_id domain) {
        start_domain(sink, label, true, domain);
        status s = ask(session, target, domain, q.ids, sink);
        if (!s.ok() && !sink_failed(sink)) report(s);
        return !sink_failed(sink);
    };
    // The domains are asked a group at a time: for a remote file the
    // searches of a group are made together first (search_ahead), so that
    // its round trips are shared; then each domain is answered in order.
    const std::size_t group = 1024;
    std::vector<entity_id> pending;
    auto ask_pending = [&]() {
        if (pending.size() > 1) search_ahead(session, target, pending.data(), pending.size(), q.ids);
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

// Every question of the reader, in order. Returns batch_all_asked,
// batch_cannot_open when a question met a file that cannot be read (this
// before a malformed line), or batch_malformed_line; a failed write stops it
// (the sink says so), and so
// does a failed read of the questions (`read_error` set to its errno).
template <class Sink>
int ask_all(query_session& session, line_reader& questions, Sink& sink, int& read_error) {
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
    errno = 0;
    line_read got;
    while ((got = questions.next(line, length)) != line_read::end) {
        ++number;
        line_reading reading = line_reading::malformed;
        if (got == line_read::too_long)
            problem = "longer than 64 MiB, or more than memory holds: not read";
        else
            reading = read_question(line, length, q, problem);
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
            begin_question(sink, *q.kind);
            ask_question(session, q, sink, unreadable);
            end_question(sink);
        }
        if (unreadable) exit_status = batch_cannot_open;
        if (answer_at_once && reading != line_reading::skipped) hand_on(base_of(sink));
        if (sink_failed(sink)) return exit_status;
        errno = 0;
    }
    if (std::ferror(questions.file)) read_error = errno != 0 ? errno : EIO;
    end_table(sink);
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
    {
        library_diagnostics_after_report ordered(*base);
        if (args.format == batch_format::text)
            exit_status = ask_all(session, questions, text, read_error);
        else
            exit_status = ask_all(session, questions, table, read_error);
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
