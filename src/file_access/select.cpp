// The choice of the result dataset a `result_type` names.
#include "file_access/select.h"

#include <cstring>

#include "base/handle.h"
#include "file_access/locate.h"
#include "file_access/record_source.h"
#include "file_access/file_kind.h"

namespace resquery {

namespace {

const char result_root[] = "/KORVELD/RESULT/";
const std::size_t root_length = sizeof result_root - 1;

bool prefixed(const std::string& text) { return text.compare(0, root_length, result_root) == 0; }

// Names separated by single slashes, none of them empty or ".".
bool names_only(const std::string& text) {
    for (std::size_t at = 0;;) {
        std::size_t slash = text.find('/', at);
        std::string name = text.substr(at, slash == std::string::npos ? slash : slash - at);
        if (name.empty() || name == ".") return false;
        if (slash == std::string::npos) return true;
        at = slash + 1;
    }
}

// The kind whose dataset name is `name` and whose record layout `dataset`
// stores, or nullptr.
const result_kind_info* kind_of_dataset(hid_t dataset, const std::string& name) {
    for (const result_kind_info& k : result_kinds)
        if (name == std::strrchr(k.canonical_name, '/') + 1 && stored_as(dataset, *k.layout))
            return &k;
    return nullptr;
}

// A kind's own dataset: for the exact rules the one at the kind's path when
// there is one there, else (and always for resquery) the kind's search.
void choose_kind(hid_t file, const result_kind_info& kind, selection_rules rules,
                 result_selection& chosen) {
    chosen.kind = &kind;
    if (rules != selection_rules::exact) return;
    std::string path = std::string(result_root) + kind.canonical_name;
    dataset_handle there;
    status at = open_dataset_at(file, path, there);
    if (at.ok() || at.code == status_code::dataset_not_openable) chosen.path = path;
}

}  // namespace

status select_result(hid_t file, const std::string& result_type, selection_rules rules,
                     result_selection& chosen, bool other_kinds) {
    chosen = result_selection();
    if (result_type.find('\0') != std::string::npos) return failure(status_code::unrecognised_name);

    // 1. A canonical name.
    if (const result_kind_info* kind = find_result_kind(result_type)) {
        choose_kind(file, *kind, rules, chosen);
        return status{};
    }

    // 2. The path of a dataset.
    const std::string path = prefixed(result_type) ? result_type : result_root + result_type;
    dataset_handle there;
    status at = open_dataset_at(file, path, there);
    if (at.code == status_code::dataset_not_openable) return at;
    if (at.ok()) {
        chosen.kind = kind_of_dataset(there.get(), path.substr(path.rfind('/') + 1));
        if (chosen.kind == nullptr && !other_kinds) return failure(status_code::not_a_kind, path);
        if (chosen.kind == nullptr) {
            // Any other result: read through its own record type, or
            // refused with the reason.
            status s = read_file_kind(file, there.get(), path, chosen.read_kind);
            if (!s.ok()) {
                if (s.path.empty()) s.path = path;
                return s;
            }
            chosen.kind = &chosen.read_kind->info;
        }
        chosen.path = path;
        chosen.by_path = true;
        return status{};
    }

    // 3. A path of nothing.
    if (rules == selection_rules::exact && prefixed(result_type))
        return failure(status_code::dataset_not_found, result_type);

    // 4. A kind's substring.
    const result_kind_info* kind = select_result_kind(result_type.c_str());
    if (kind == nullptr) return failure(status_code::unrecognised_name);
    choose_kind(file, *kind, rules, chosen);
    return status{};
}

bool may_name_result(const std::string& result_type) {
    if (result_type.find('\0') != std::string::npos) return false;
    return find_result_kind(result_type) != nullptr ||
           select_result_kind(result_type.c_str()) != nullptr || prefixed(result_type) ||
           names_only(result_type);
}

}  // namespace resquery
