// A result read through its own record type, made a kind.
#include "file_access/file_kind.h"

#include "kinds/record_text.h"

namespace resquery {

// Turns one open dataset into a kind: describe_result reads its stored type, widen_key derives the
// record as read, and the caller's pointer is filled only once both have succeeded.
status read_file_kind(hid_t file, hid_t dataset, const std::string& path,
                      std::shared_ptr<const file_kind>& kind) {
    kind.reset();
    auto made = std::make_shared<file_kind>();
    made->found = describe_result(file, dataset, path);
    if (!made->found.readable.ok()) return made->found.readable;
    status s = widen_key(made->found.type, made->read);
    if (!s.ok()) return s;
    static const char root[] = "/KORVELD/RESULT/";
    // sizeof root - 1 leaves out the terminating NUL, so /KORVELD/RESULT/A/B becomes A/B; a path
    // outside that root is kept whole.
    made->name = path.compare(0, sizeof root - 1, root) == 0 ? path.substr(sizeof root - 1) : path;
    made->header = kind_header(made->found.type, false);
    made->layout = record_layout{"a record of the file's own type", made->read.size, nullptr, 0};
    // info keeps raw pointers to name, layout, header and read, so those must be final by now.
    made->info = result_kind_info{result_kind::from_file, made->name.c_str(),
                                  made->name.c_str(),        "",
                                  &made->layout,             made->header.c_str(),
                                  &made->read};
    kind = std::move(made);
    return status{};
}

}  // namespace resquery
