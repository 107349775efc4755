// _resquery: the query session for Python. A File keeps its result file and
// its query session open between calls, so that a question costs its
// searches; the records found come back as numpy structured arrays whose
// dtype is the file's record type, byte for byte.
//
// Every question runs without the GIL. The library is built without thread
// safety, so each call into it holds the library lock (base/library_lock.h)
// and nothing else does: threads querying files of their own read, inflate
// and search side by side. While a question runs, the library's automatic
// diagnostics of its thread are collected for the exception instead of
// being printed on standard error.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <hdf5.h>

#include "collect_sink.h"
#include "gil_handoff.h"
#include "messages/messages.h"
#include "base/handle.h"
#include "base/library_diagnostics.h"
#include "file_access/select.h"
#include "file_access/discover.h"
#include "file_access/file_kind.h"
#include "kinds/record_type.h"
#include "query/whole_id_list.h"
#include "query/id_list.h"
#include "records/result_kinds.h"
#include "remote/remote.h"
#include "query/ask.h"
#include "query/plan.h"
#include "session/session.h"

namespace py = pybind11;

namespace resquery {
namespace {

// Runs `f` without the GIL (given up and taken back as gil_handoff.h says),
// with the library's diagnostics of this thread's calls collected into
// `diagnostics`. The calls into the library below take the library lock
// each (base/library_lock.h), and only those: reading rows, inflating chunks
// and searching run beside other threads'.
template <class F>
void in_library(std::string& diagnostics, F&& f) {
    gil_handoff unlocked;
    collected_diagnostics collected;
    f();
    diagnostics = std::move(collected.text);
}

// Raises the exception class `name` of the package (resquery/__init__.py)
// with the message and the library's diagnostics.
[[noreturn]] void raise(const char* name, const std::string& message,
                        const std::string& diagnostics = std::string()) {
    py::object type = py::module_::import("resquery").attr(name);
    py::object error = type(message, diagnostics);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

std::string without_line_end(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The exception of a failed question: the class for its kind of failure,
// with resquery's message line (or, for the failures resquery has no line
// of its own for, one that says what failed).
[[noreturn]] void raise_failure(const status& s, entity_id domain, const std::string& result_path,
                                const std::string& diagnostics) {
    status own = s;
    own.remote_reason.clear();
    std::string text = without_line_end(failure_text(own));
    const std::string& path = !s.path.empty() ? s.path : result_path;
    if (s.code == status_code::start_past_end)
        text = "The rows of domain " + std::to_string(domain) + " start past the end of dataset " +
               path;
    else if (s.code == status_code::library_failed)
        text = "The HDF5 library failed reading dataset " + path;
    else if (s.code == status_code::out_of_memory)
        text = "Cannot hold the records found: out of memory";
    const char* name = "ReadError";
    if (s.code == status_code::no_domain) name = "DomainNotFound";
    if (s.code == status_code::dataset_not_found) name = "DatasetNotFound";
    // A request to a remote file that failed for good: whatever the library
    // made of it (a missing dataset, a failed read), the file was not read.
    if (!s.remote_reason.empty()) {
        name = "ReadError";
        text += "\n" + without_line_end(remote_failure_text(s.remote_reason));
    }
    raise(name, text, diagnostics);
}

const result_kind_info& kind_for(const std::string& result_type) {
    const result_kind_info* kind = select_result_kind(result_type.c_str());
    if (kind == nullptr)
        raise("UnknownResultType",
              "result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX, "
              "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4");
    return *kind;
}

// ---------------------------------------------------------------------------
// dtypes from the record layouts

// A numpy dtype of named fields at their offsets in records of `size` bytes.
py::dtype dtype_from(const py::list& names, const py::list& formats, const py::list& offsets,
                     std::size_t size) {
    py::dict description;
    description["names"] = names;
    description["formats"] = formats;
    description["offsets"] = offsets;
    description["itemsize"] = size;
    return py::dtype::from_args(description);
}

py::dtype dtype_of(const record_layout& layout) {
    py::list names, formats, offsets;
    for (unsigned i = 0; i < layout.field_count; ++i) {
        const field_layout& field = layout.fields[i];
        const char* atom = field.kind == atom_kind::integer ? "i8"
                           : field.kind == atom_kind::real  ? "f8"
                                                            : "S8";
        names.append(field.name);
        if (field.count > 1)
            formats.append(py::make_tuple(atom, py::make_tuple(field.count)));
        else
            formats.append(atom);
        offsets.append(field.offset);
    }
    return dtype_from(names, formats, offsets, layout.size);
}

// Made once per layout and kept for the life of the process (never
// destroyed: the interpreter may be gone by then).
const py::dtype& cached_dtype(const record_layout& layout) {
    static std::vector<std::pair<const record_layout*, py::dtype*>>* made =
        new std::vector<std::pair<const record_layout*, py::dtype*>>();
    for (const auto& entry : *made)
        if (entry.first == &layout) return *entry.second;
    made->emplace_back(&layout, new py::dtype(dtype_of(layout)));
    return *made->back().second;
}

// The native numpy dtype of a record type read from the file: its fields,
// names and element types as the file has them, packed, in native byte
// order. Made for each answer: a kind read from the file lives only as long
// as its file.
py::dtype dtype_of(const record_type& type) {
    py::list names, formats, offsets;
    for (const kind_field& field : type.fields) {
        names.append(field.name);
        const std::string code = numpy_type_code(field);
        if (field.dims.empty()) {
            formats.append(code);
        } else {
            py::tuple shape(field.dims.size());
            for (std::size_t d = 0; d < field.dims.size(); ++d) shape[d] = py::int_(field.dims[d]);
            formats.append(py::make_tuple(code, shape));
        }
        offsets.append(field.offset);
    }
    return dtype_from(names, formats, offsets, type.size);
}

// The records of `layout` held by `records` as a numpy array that owns
// their buffer.
template <class T>
py::array to_array(const py::dtype& dtype, std::size_t record_size,
                   std::unique_ptr<std::vector<T>> records) {
    std::vector<T>* held = records.release();
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const std::size_t count = held->size() * sizeof(T) / record_size;
    return py::array(dtype, {static_cast<py::ssize_t>(count)},
                     {static_cast<py::ssize_t>(record_size)}, held->data(), owner);
}

template <class T>
py::array to_array(const record_layout& layout, std::unique_ptr<std::vector<T>> records) {
    return to_array(cached_dtype(layout), layout.size, std::move(records));
}

// The records of a kind read from the file, found in the read path's layout
// (the key widened to 8 bytes, widen_key), as numpy takes them: in the
// file's own record type, each key narrowed back to its width in place.
py::array to_array(const file_kind& kind, std::unique_ptr<std::vector<unsigned char>> records) {
    const record_type& own = kind.found.type;
    const std::size_t n = records->size() / kind.read.size;
    narrow_keys(own, records->data(), n);
    records->resize(n * own.size);
    return to_array(dtype_of(own), own.size, std::move(records));
}

// ---------------------------------------------------------------------------
// ID lists: the tool's syntax, or integers

void append_id(id_list& ids, entity_id id) {
    if (!ids.spans.empty()) {
        id_span& last = ids.spans.back();
        if (last.first <= last.last && last.last < id && last.last + 1 == id) {
            last.last = id;
            return;
        }
    }
    ids.spans.push_back(id_span{id, id});
}

entity_id id_of(py::handle item, const char* argument = "ids") {
    // True and False are integers to Python, but never meant as IDs 1 and 0.
    if (PyBool_Check(item.ptr()) || !PyIndex_Check(item.ptr()))
        throw py::type_error(std::string(argument) + " must be integers, not " +
                             Py_TYPE(item.ptr())->tp_name);
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) throw py::value_error("ID " + py::str(number).cast<std::string>() +
                                             " is outside the signed 64-bit range");
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<entity_id>(value);
}

// A text in the tool's syntax ("1:4 3 6"), one integer, or any iterable of
// integers (numpy integer arrays included). Consecutive ascending IDs become
// one run: the answers are the same, one per ID in order.
id_list ids_of(py::handle ids) {
    if (py::isinstance<py::str>(ids) || py::isinstance<py::bytes>(ids)) {
        std::string text = ids.cast<std::string>();
        id_list list;
        id_list_problem bad;
        if (!read_whole_id_list(text.data(), text.size(), list, bad))
            throw py::value_error("in ids, " + id_problem_text(bad));
        return list;
    }
    id_list list;
    if (py::isinstance<py::array>(ids)) {
        py::array a = py::reinterpret_borrow<py::array>(ids);
        char kind = a.dtype().kind();
        if (kind != 'i' && kind != 'u')
            throw py::type_error("ids must be integers, not an array of dtype " +
                                 py::str(a.dtype()).cast<std::string>());
        if (a.ndim() > 1)
            throw py::type_error("ids must be a 1-D array, not one of " + std::to_string(a.ndim()) +
                                 " dimensions");
        if (kind == 'i' || a.dtype().itemsize() < 8) {
            // Every value fits in 64 signed bits.
            auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::
                ensure(a.attr("ravel")());
            const std::int64_t* p = values.data();
            for (py::ssize_t i = 0; i < values.size(); ++i) append_id(list, p[i]);
            return list;
        }
        // Unsigned 64-bit values, checked one by one.
        for (py::handle item : a.attr("ravel")()) append_id(list, id_of(item));
        return list;
    }
    if (PyIndex_Check(ids.ptr())) {
        append_id(list, id_of(ids));
        return list;
    }
    py::object items = py::reinterpret_steal<py::object>(PyObject_GetIter(ids.ptr()));
    if (!items) {
        PyErr_Clear();
        throw py::type_error(std::string("ids must be an ID list text, an integer or a sequence "
                                         "of integers, not ") +
                             Py_TYPE(ids.ptr())->tp_name);
    }
    for (py::handle item : items) append_id(list, id_of(item));
    return list;
}

// A text argument, or a short TypeError naming it.
std::string text_of(py::handle value, const char* argument) {
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(argument) + " must be a str, not " +
                             Py_TYPE(value.ptr())->tp_name);
    return value.cast<std::string>();
}

// An integer argument (a domain), or a short TypeError naming it.
entity_id integer_of(py::handle value, const char* argument) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(argument) + " must be an integer, not " +
                             Py_TYPE(value.ptr())->tp_name);
    return id_of(value, argument);
}

// ---------------------------------------------------------------------------
// The open file

struct result_file {
    remote_stats stats;  // written while the file is open: outlives it
    // The kinds read from the file's own record types, by dataset path: the
    // session's targets point into them, so they outlive it.
    std::unordered_map<std::string, std::shared_ptr<const file_kind>> kinds;
    // What each result_type text chose, once it chose a dataset: the file is
    // open read-only, so the choice stands, and a question need not walk
    // the group tree (in the library, one thread at a time) to make it again.
    std::unordered_map<std::string, result_selection> chosen;
    file_handle file;
    query_session session;  // its datasets close before the file
    std::string name;
};

// A File may be shared by threads: its session is used by one thread at a
// time (`in_use`), so that calls on one File take turns while calls on
// different Files run side by side; closing waits for the call in progress.
struct file_object {
    std::unique_ptr<result_file> open;  // null once closed; changed under in_use
    std::string name;
    std::mutex in_use;

    explicit file_object(const std::string& h5_file) : name(h5_file) {
        auto f = std::make_unique<result_file>();
        status opened;
        std::string diagnostics;
        in_library(diagnostics, [&] {
            opened = open_result_file(h5_file.c_str(), f->file, &f->stats);
            if (opened.ok()) open_session(f->file.get(), f->session);
        });
        if (!opened.ok()) {
            std::string text = without_line_end(cannot_open_text(opened.path.c_str()));
            if (!opened.detail.empty()) text += "\n" + opened.detail;
            raise("OpenError", text, diagnostics);
        }
        open = std::move(f);
    }

    // No other thread holds the File any more: nothing to wait for.
    ~file_object() { open.reset(); }

    void close() {
        std::string diagnostics;
        in_library(diagnostics, [&] {
            std::lock_guard<std::mutex> lock(in_use);
            open.reset();
        });
    }
};

// What a run inside the library ended with.
struct outcome {
    bool closed = false;
    status s;
    entity_id domain = 0;
    std::string result_path;
    std::string diagnostics;
};

void raise_outcome(const file_object& self, const outcome& o) {
    if (o.closed) raise("ClosedFileError", "The file " + self.name + " is closed");
    if (!o.s.ok()) raise_failure(o.s, o.domain, o.result_path, o.diagnostics);
}

// Runs `f(result_file&, outcome&)` inside the library on the open file.
template <class F>
outcome on_file(file_object& self, F&& f) {
    outcome o;
    in_library(o.diagnostics, [&] {
        std::lock_guard<std::mutex> lock(self.in_use);
        if (!self.open) {
            o.closed = true;
            return;
        }
        f(*self.open, o);
    });
    return o;
}

// How far an answer over many domains is, handed now and then to a Python
// progress bar (resquery._progress_bar) from within the call. The clock is
// read once a domain, and the GIL taken back only when a tenth of a second
// has passed since the last report, so the domains are answered as fast as
// without it.
struct domain_progress {
    using clock = std::chrono::steady_clock;
    py::object bar;             // update(n), close()
    std::size_t answered = 0;   // domains answered
    std::size_t reported = 0;   // of them, handed to the bar
    clock::time_point next;
    bool failed = false;        // the bar raised: its error is set, the answer stops
};

// Hands the domains answered since the last report to the bar; false when
// it raised (the Python error is kept for the caller).
bool report_progress(domain_progress& p) {
    py::gil_scoped_acquire held;
    try {
        p.bar.attr("update")(p.answered - p.reported);
        p.reported = p.answered;
    } catch (py::error_already_set& e) {
        e.restore();
        p.failed = true;
    }
    p.next = domain_progress::clock::now() + std::chrono::milliseconds(100);
    return !p.failed;
}

// The last of the progress, and the bar closed, with the GIL held: what the
// bar raised, if anything, raised now.
void end_progress(domain_progress& p) {
    if (p.failed) {
        py::error_already_set raised;
        p.bar.attr("close")();
        throw raised;
    }
    if (p.answered > p.reported) p.bar.attr("update")(p.answered - p.reported);
    p.bar.attr("close")();
}

// The answers of `domains` in turn, into one array; the runs of IDs not
// found handed to `on_miss(domain, first, last)` afterwards. With
// `progress`, the domains answered are reported as they go.
template <class OnMiss>
py::array answer(file_object& self, const result_selection& chosen,
                 const std::vector<entity_id>& domains, const id_list& ids, OnMiss&& on_miss,
                 domain_progress* progress = nullptr) {
    collect_sink sink;
    outcome o = on_file(self, [&](result_file& f, outcome& out) {
        session_target& target = target_of(f.session, *chosen.kind, chosen.path);
        // A group of domains at a time: for a remote file their searches go
        // together first (search_ahead), sharing their round trips.
        const std::size_t group = 1024;
        for (std::size_t at = 0; at < domains.size() && out.s.ok(); at += group) {
            std::size_t n = domains.size() - at < group ? domains.size() - at : group;
            if (n > 1) search_ahead(f.session, target, domains.data() + at, n, ids);
            for (std::size_t i = at; i < at + n; ++i) {
                sink.domain = domains[i];
                out.s = ask(f.session, target, domains[i], ids, sink);
                if (out.s.ok() && sink.out_of_memory) out.s = failure(status_code::out_of_memory);
                if (!out.s.ok()) break;
                if (progress == nullptr) continue;
                ++progress->answered;
                if (domain_progress::clock::now() >= progress->next && !report_progress(*progress))
                    break;
            }
            target.searched_ahead = false;
            if (progress != nullptr && progress->failed) break;
        }
        out.domain = sink.domain;
        out.result_path = target.result_path;
    });
    if (progress != nullptr) end_progress(*progress);
    raise_outcome(self, o);
    py::array records = chosen.read_kind != nullptr
                            ? to_array(*chosen.read_kind, std::move(sink.records))
                            : to_array(*chosen.kind->layout, std::move(sink.records));
    for (const missed_ids& m : sink.misses) on_miss(m.domain, m.first, m.last);
    return records;
}

// `missing` of query: None, or anything with append (a list, a deque...).
void check_missing(const py::object& missing) {
    if (!missing.is_none() && !py::hasattr(missing, "append"))
        throw py::type_error(std::string("missing must have an append method (a list), not ") +
                             Py_TYPE(missing.ptr())->tp_name);
}

// range(first, last + 1), computed without overflow.
py::object id_range(entity_id first, entity_id last) {
    static py::object* range = new py::object(py::module_::import("builtins").attr("range"));
    return (*range)(py::int_(first), py::int_(last) + py::int_(1));
}

// The dataset `result_type` names in the open file, chosen as
// resquery-batch chooses it (file_access/select.h).
result_selection choose(file_object& self, const std::string& result_type) {
    result_selection chosen;
    {
        // A text that chose before is answered here, with the GIL held and
        // without waiting: giving the GIL up and taking it back costs more
        // than the question's own searches when threads ask side by side.
        std::unique_lock<std::mutex> lock(self.in_use, std::try_to_lock);
        if (lock.owns_lock() && self.open) {
            auto made = self.open->chosen.find(result_type);
            if (made != self.open->chosen.end()) return made->second;
        }
    }
    outcome o = on_file(self, [&](result_file& f, outcome& out) {
        auto made = f.chosen.find(result_type);
        if (made != f.chosen.end()) {
            chosen = made->second;
            return;
        }
        out.s = select_result(f.file.get(), result_type, selection_rules::exact, chosen, true);
        if (chosen.read_kind != nullptr) {
            // One kind per dataset, whatever the texts that chose it.
            std::shared_ptr<const file_kind>& kept = f.kinds[chosen.path];
            if (kept == nullptr) kept = chosen.read_kind;
            chosen.read_kind = kept;
            chosen.kind = &kept->info;
        }
        if (out.s.ok()) f.chosen.emplace(result_type, chosen);
    });
    // A text that names nothing is refused as such, the file open or not.
    if (o.closed || o.s.code == status_code::unrecognised_name) kind_for(result_type);
    raise_outcome(self, o);
    return chosen;
}

py::array query(file_object& self, py::handle domain_arg, py::handle result_type,
                py::handle ids, py::object missing) {
    entity_id domain = integer_of(domain_arg, "domain");
    const std::string type = text_of(result_type, "result_type");
    check_missing(missing);
    const result_selection chosen = choose(self, type);
    id_list list = ids_of(ids);
    return answer(self, chosen, {domain}, list, [&](entity_id, entity_id first, entity_id last) {
        if (!missing.is_none()) missing.attr("append")(id_range(first, last));
    });
}

// The index rows of the kind, in file order.
std::unique_ptr<std::vector<index_record>> index_rows(file_object& self,
                                                      const result_selection& chosen) {
    auto held = std::make_unique<std::vector<index_record>>();
    std::vector<index_record>& rows = *held;
    outcome o = on_file(self, [&](result_file& f, outcome& out) {
        session_target& target = target_of(f.session, *chosen.kind, chosen.path);
        out.s = open_target_index(f.session, target);
        if (!out.s.ok()) return;
        try {
            rows.resize(static_cast<std::size_t>(target.index.extent));
        } catch (const std::bad_alloc&) {
            out.s = failure(status_code::out_of_memory);
            return;
        }
        if (!rows.empty()) out.s = read_index_rows(target, 0, rows.size(), rows.data());
    });
    raise_outcome(self, o);
    return held;
}

py::array domains(file_object& self, py::handle result_type) {
    return to_array(record_traits<index_record>::layout,
                    index_rows(self, choose(self, text_of(result_type, "result_type"))));
}

py::array history(file_object& self, py::handle result_type, py::handle ids,
                  py::object domain_list, py::object missing, py::handle show_progress) {
    const std::string type = text_of(result_type, "result_type");
    if (!missing.is_none() && !py::hasattr(missing, "setdefault"))
        throw py::type_error(std::string("missing must be a dict (or None), not ") +
                             Py_TYPE(missing.ptr())->tp_name);
    const result_selection chosen = choose(self, type);
    id_list list = ids_of(ids);
    std::vector<entity_id> asked;
    if (domain_list.is_none()) {
        // Every domain of the index, in its order, each once.
        std::unordered_set<entity_id> seen;
        std::unique_ptr<std::vector<index_record>> rows = index_rows(self, chosen);
        for (const index_record& row : *rows)
            if (seen.insert(row.DOMAIN_ID).second) asked.push_back(row.DOMAIN_ID);
    } else {
        if (PyIndex_Check(domain_list.ptr()) || PyBool_Check(domain_list.ptr())) {
            asked.push_back(integer_of(domain_list, "domains"));
        } else {
            py::object items =
                py::reinterpret_steal<py::object>(PyObject_GetIter(domain_list.ptr()));
            if (!items) {
                PyErr_Clear();
                throw py::type_error(std::string("domains must be an integer or a sequence of "
                                                 "integers, not ") +
                                     Py_TYPE(domain_list.ptr())->tp_name);
            }
            for (py::handle d : items) asked.push_back(integer_of(d, "domains"));
        }
    }
    const int wanted = PyObject_IsTrue(show_progress.ptr());
    if (wanted < 0) throw py::error_already_set();
    domain_progress progress;
    if (wanted == 1) {
        progress.bar = py::module_::import("resquery").attr("_progress_bar")(asked.size(), type, "domain");
        progress.next = domain_progress::clock::now();
    }
    return answer(
        self, chosen, asked, list,
        [&](entity_id domain, entity_id first, entity_id last) {
            if (missing.is_none()) return;
            py::object key = py::int_(domain);
            missing.attr("setdefault")(key, py::list()).attr("append")(id_range(first, last));
        },
        wanted == 1 ? &progress : nullptr);
}

// Why a result dataset cannot be read, as a question of it would say.
std::string reason_of(const status& s) {
    std::string text = without_line_end(failure_text(s));
    if (text.empty()) text = "The HDF5 library failed reading dataset " + s.path;
    return text;
}

// Every result dataset of the file, as discover_results finds them.
py::list kinds(file_object& self) {
    std::vector<discovered_result> found;
    outcome o =
        on_file(self, [&](result_file& f, outcome&) { found = discover_results(f.file.get()); });
    raise_outcome(self, o);
    py::list listed;
    for (const discovered_result& r : found) {
        const bool readable = r.readable.ok();
        py::dict d;
        d["path"] = r.path;
        d["rows"] = r.rank == 1 ? py::object(py::int_(r.rows)) : py::object(py::none());
        d["storage"] = storage_name(r.storage.kind);
        d["chunk_rows"] = r.storage.kind == storage_kind::chunked
                              ? py::object(py::int_(r.storage.chunk_rows))
                              : py::object(py::none());
        py::list filters;
        for (const storage_filter& filter : r.storage.filters)
            filters.append(filter.name.empty() ? py::object(py::int_(filter.id))
                                               : py::object(py::str(filter.name)));
        d["filters"] = filters;
        d["fields"] = r.type_read ? py::object(py::str(describe_fields(r.type)))
                                  : py::object(py::none());
        d["dtype"] = r.type_read ? py::object(dtype_of(r.type)) : py::object(py::none());
        d["domains"] = readable ? py::object(py::int_(r.domains)) : py::object(py::none());
        d["reason"] = readable ? py::object(py::none()) : py::object(py::str(reason_of(r.readable)));
        listed.append(d);
    }
    return listed;
}

}  // namespace
}  // namespace resquery

namespace {

// The docstrings, numpy's layout: what help() shows.
const char query_doc[] = R"(query(domain, result_type, ids, missing=None)

The records of `ids` in one domain, as resquery answers the question.

Parameters
----------
domain : int
    The domain (time step, load case): any signed 64-bit integer.
result_type : str
    The kind, chosen as resquery chooses it: the first of
    DISPLACEMENT_CPLX, DISPLACEMENT, QUAD_CN and QUAD4 that occurs in it
    ("NODAL/DISPLACEMENT", "QUAD4"); or one dataset named by its path, as
    resquery-batch takes it ("/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT"),
    a result of any record type the tool reads included (see kinds()).
ids : str, int, sequence of int or 1-D integer numpy array
    The IDs, in order, duplicates kept. A str is an ID list in resquery's
    syntax ("1:4 3 6"), every number a whole signed decimal 64-bit integer.
missing : list or None
    When given, each run of IDs not found is appended to it as a range,
    in the order resquery reports them (anything with append will do).

Returns
-------
numpy.ndarray
    One record per ID found, in the order of the IDs; its dtype is the
    file's record type (record_dtype(result_type) for the four kinds; for
    any other, the fields, names and element types as the file has them,
    packed, in native byte order: the "dtype" of kinds()).

Raises
------
ValueError
    A token of an ID list that is not a whole signed decimal 64-bit
    integer ("1e3", "2x"), or an integer beyond the signed 64-bit range.
TypeError
    An argument of the wrong type (named in the message); a boolean or
    2-D ID array.
DomainNotFound, DatasetNotFound, ReadError, UnknownResultType, ClosedFileError
    The failures of resquery, with its message; see resquery.Error. A
    dataset that cannot be read raises ReadError with the reason kinds()
    gives for it.

Examples
--------
>>> with resquery.open("run1.h5") as f:
...     missing = []
...     rows = f.query(2, "NODAL/DISPLACEMENT", "1:3 7 250", missing=missing)
>>> rows["ID"]
array([1, 2, 3, 7])
>>> missing
[range(250, 251)]
)";

const char history_doc[] = R"(history(result_type, ids, domains=None, missing=None, progress=False)

The records of `ids` in every domain of the index, or in `domains`: what a
loop of query over the domains gives, in one array.

Parameters
----------
result_type : str
    The kind, as for query.
ids : str, int, sequence of int or 1-D integer numpy array
    The IDs, as for query.
domains : int, sequence of int or None
    The domains asked, in their order; None for every domain of the
    kind's index, in the index's order, each once.
missing : dict or None
    When given, the runs of IDs not found in a domain are appended to
    missing[domain] as ranges.
progress : bool
    True: the domains answered, of all asked, shown as they go on a
    progress bar on standard error, tqdm's when it is installed, else one
    line overwritten in place; updated at most ten times a second. The
    records are the same either way.

Returns
-------
numpy.ndarray
    The records found, domain after domain; each carries its DOMAIN_ID.

Raises
------
ValueError, TypeError, resquery.Error
    As query.

Examples
--------
>>> with resquery.open("run1.h5") as f:
...     later = f.history("NODAL/DISPLACEMENT", [7], domains=[4, 2])
>>> later["DOMAIN_ID"]
array([4, 2])
)";

const char domains_doc[] = R"(domains(result_type)

The index of a kind: one row per domain, in the file's order.

Parameters
----------
result_type : str
    The kind, as for query.

Returns
-------
numpy.ndarray
    Records of index_dtype: DOMAIN_ID, ROW_OFFSET, ROW_COUNT.

Raises
------
TypeError
    result_type is not a str.
DatasetNotFound, ReadError, UnknownResultType, ClosedFileError
    The failures of resquery, with its message.

Examples
--------
>>> with resquery.open("run1.h5") as f:
...     f.domains("NODAL/DISPLACEMENT")["DOMAIN_ID"]
array([1, 2, 3, 4])
)";

const char kinds_doc[] = R"(kinds()

Every result dataset of the file: each dataset below /KORVELD/RESULT/,
load cases and subcases in their subgroups included, in the order of its
path (depth first, names in increasing order), whether it can be read or
not. Any readable one can be asked of by its path, with query, history
and domains.

Parameters
----------
None

Returns
-------
list of dict
    One per dataset, with the keys:

    path : str
        Its full path ("/KORVELD/RESULT/NODAL/VELOCITY").
    rows : int or None
        Its records; None for a dataset that is not one-dimensional.
    storage : str
        "contiguous", "chunked", "compact", "virtual" or "unknown".
    chunk_rows : int or None
        Records per chunk of a chunked dataset.
    filters : list
        The filters of its chunks, by name ("deflate", "shuffle"), or by
        number for a filter stored without a name.
    fields : str or None
        Its record type as resquery-info writes it
        ("ID int32, VX float32, VY float32"); None when it cannot be read.
    dtype : numpy.dtype or None
        The dtype of its records as query gives them.
    domains : int or None
        The rows of its index; None when it cannot be read.
    reason : str or None
        Why it cannot be read, as a question of it would say; None for one
        that can be.

Raises
------
ClosedFileError
    The file is closed.

Examples
--------
>>> with resquery.open("run1.h5") as f:
...     [k["path"] for k in f.kinds() if k["reason"] is None][:2]
['/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4', '/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN']
)";

const char close_doc[] = R"(close()

Closes the file; later questions raise ClosedFileError. Closing twice is
harmless.

Returns
-------
None

Examples
--------
>>> f = resquery.open("run1.h5")
>>> f.close()
>>> f.closed
True
)";

const char file_doc[] = R"(File(h5_file)

An open result file, as resquery.open opens it: its index and result
datasets stay open between questions. A context manager.

Parameters
----------
h5_file : str
    A local path, or a URL beginning with http://, https:// or s3://.

Raises
------
OpenError
    The file cannot be opened: "Cannot open hdf5 file NAME" (an OSError).

Examples
--------
>>> with resquery.File("run1.h5") as f:
...     f.name
'run1.h5'
)";

const char record_dtype_doc[] = R"(record_dtype(result_type)

The numpy dtype of a kind's records, as stored in the file.

Parameters
----------
result_type : str
    The kind, as for File.query.

Returns
-------
numpy.dtype

Raises
------
TypeError
    result_type is not a str.
UnknownResultType
    It names none of the four kinds.

Examples
--------
>>> resquery.record_dtype("NODAL/DISPLACEMENT").names
('ID', 'VALUES', 'DOMAIN_ID')
)";

}  // namespace

PYBIND11_MODULE(_resquery, m) {
    using namespace resquery;
    m.doc() = "resquery's query session: result records as numpy structured arrays";
    // The signatures are the first lines of the docstrings, with the
    // arguments' real types in their sections.
    py::options options;
    options.disable_function_signatures();

    py::class_<file_object>(m, "File", file_doc)
        .def(py::init([](py::handle h5_file) {
                 return std::make_unique<file_object>(text_of(h5_file, "h5_file"));
             }),
             py::arg("h5_file"))
        .def("query", &query, query_doc, py::arg("domain"), py::arg("result_type"),
             py::arg("ids"), py::arg("missing") = py::none())
        .def("history", &history, history_doc, py::arg("result_type"), py::arg("ids"),
             py::arg("domains") = py::none(), py::arg("missing") = py::none(),
             py::arg("progress") = false)
        .def("domains", &domains, domains_doc, py::arg("result_type"))
        .def("kinds", &kinds, kinds_doc)
        .def("close", &file_object::close, close_doc)
        .def_property_readonly(
            "closed", [](const file_object& f) { return !f.open; }, "True once the file is closed.")
        .def_readonly("name", &file_object::name, "The name the file was opened by.")
        .def(
            "__enter__", [](py::object self) { return self; }, "Returns the file itself.")
        .def(
            "__exit__",
            [](file_object& f, py::args) {
                f.close();
                return false;
            },
            "Closes the file.")
        .def("__repr__", [](const file_object& f) {
            return std::string("<resquery.File ") + (f.open ? "" : "(closed) ") +
                   py::repr(py::str(f.name)).cast<std::string>() + ">";
        });

    m.def(
        "record_dtype",
        [](py::handle result_type) {
            return cached_dtype(*kind_for(text_of(result_type, "result_type")).layout);
        },
        record_dtype_doc, py::arg("result_type"));
    m.attr("index_dtype") = cached_dtype(record_traits<index_record>::layout);
    m.attr("__version__") = RESQUERY_VERSION;
}
