// The chunk index's node reader, the dataset's layout found in its object
// header, and the checked descent to the chunks a read needs.
#include "file_access/chunk_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/handle.h"
#include "file_access/record_source.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// Builds the value from the highest byte down, so the result does not depend on the machine's byte
// order: bytes 34 12 (hex) with n = 2 give 0x12, then 0x1234. n must be at most 8, as more bytes
// would shift the first ones out of the 64 bits; callers check their address and size widths
// before they come here.
std::uint64_t little_endian(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// A node: "TREE", its type (1 for a chunk index), its level, the entries
// used (2 bytes), the addresses of its siblings; then key 0, child 0, key 1,
// ..., key N. A key is the chunk's stored size (4 bytes), its filter mask
// (4 bytes) and its offset in each dimension, the element's bytes as one
// more (8 bytes each).
constexpr std::size_t signature_bytes = 4;
constexpr unsigned chunk_node_type = 1;
// 24 bytes: stored size, filter mask and two offsets, one for the single dimension and one for the
// element's bytes. A dataset of more dimensions has longer keys, so this constant ties the reader
// to one dimension.
constexpr std::size_t key_bytes = 4 + 4 + 2 * 8;

}  // namespace

// The size test comes first so that neither the four signature bytes nor the type byte after them
// is read past the end of a short buffer.
bool looks_like_chunk_index_node(const unsigned char* bytes, std::size_t size) {
    return size > signature_bytes + 1 && std::memcmp(bytes, "TREE", signature_bytes) == 0 &&
           bytes[signature_bytes] == chunk_node_type;
}

// Checks the widths and the room for all claimed entries before it fills anything, then reads key
// and child pairs in one pass. On false the node may be partly filled, so a caller must not use
// it. The addresses are kept as stored, without the base address; node_damage and the descent add
// it.
bool read_chunk_index_node(const unsigned char* bytes, std::size_t size, unsigned address_bytes,
                           chunk_index_node& node) {
    if (address_bytes < 2 || address_bytes > 8) return false;
    // With 8-byte addresses this is 4 + 1 + 1 + 2 + 16 = 24 bytes, so key 0 begins at byte 24 and
    // each entry, a key and its child, takes 24 + 8 = 32.
    const std::size_t header = signature_bytes + 1 + 1 + 2 + 2 * std::size_t{address_bytes};
    if (size < header + key_bytes || !looks_like_chunk_index_node(bytes, size)) return false;
    const unsigned level = bytes[5];
    const std::size_t entries = little_endian(bytes + 6, 2);
    const std::size_t entry_bytes = key_bytes + address_bytes;
    // N children have N + 1 keys, so the closing key is set aside before the entries are counted.
    // In a 2096-byte node with 8-byte addresses, (2096 - 24 - 24) / 32 leaves room for 64 entries;
    // a claim of 65 is refused. The test against header + key_bytes above keeps the subtraction
    // from wrapping.
    if (entries == 0 || (size - header - key_bytes) / entry_bytes < entries) return false;
    node.level = level;
    node.first_rows.resize(entries);
    node.children.resize(entries);
    node.stored_bytes.resize(entries);
    node.filter_masks.resize(entries);
    const unsigned char* at = bytes + header;
    for (std::size_t i = 0; i < entries; ++i, at += entry_bytes) {
        // The key's first offset; the datatype's offset after it is always 0.
        if (little_endian(at + 16, 8) != 0) return false;
        node.stored_bytes[i] = static_cast<std::uint32_t>(little_endian(at, 4));
        node.filter_masks[i] = static_cast<std::uint32_t>(little_endian(at + 4, 4));
        node.first_rows[i] = little_endian(at + 8, 8);
        node.children[i] = little_endian(at + key_bytes, address_bytes);
        // Strictly rising first rows are what the binary search in child_holding depends on, and
        // they keep the parts of two children from overlapping or being empty.
        if (i > 0 && node.first_rows[i] <= node.first_rows[i - 1]) return false;
    }
    // The last key ends the node's part of the index.
    node.end_row = little_endian(at + 8, 8);
    node.end_bytes = little_endian(at + 16, 8);
    // The closing key must lie after the last child's key, compared as the pair (row, element
    // offset). A last chunk at row 300 may be closed by (400, 0) or by (300, 16), but not by (300,
    // 0), which would leave that child nothing to cover.
    return node.end_row > node.first_rows.back() ||
           (node.end_row == node.first_rows.back() && node.end_bytes > 0);
}

// Finds the last child whose first row is not past `row`. With first rows 0, 100 and 200, row 150
// finds 200 as the first one greater, at index 2, and gives child 1; row 100 also gives child 1,
// since upper_bound steps over an equal key. At level 0 the chunk found may still begin at another
// row, so chunk_places compares the two.
long child_holding(const chunk_index_node& node, std::uint64_t row) {
    // The key (row, 0) against the node's first and last keys.
    if (node.first_rows.empty() || row < node.first_rows.front() || row > node.end_row ||
        (row == node.end_row && node.end_bytes == 0))
        return -1;
    auto after = std::upper_bound(node.first_rows.begin(), node.first_rows.end(), row);
    return static_cast<long>(after - node.first_rows.begin()) - 1;
}

// ---------------------------------------------------------------------------
// The index's root, from the dataset's layout message

namespace {

// Also the largest 64-bit value, so `a > undefined_address - b` asks whether a + b would wrap. The
// tests before a base address is added use it that way.
constexpr std::uint64_t undefined_address = ~std::uint64_t{0};
// A header block larger than this is not read: a dataset's header holds a
// few hundred bytes.
constexpr std::uint64_t most_header_block = 1 << 20;
constexpr unsigned most_header_blocks = 64;
constexpr unsigned layout_message = 0x0008;
constexpr unsigned continuation_message = 0x0010;

bool read_block(const byte_source& bytes, std::uint64_t at, std::uint64_t n,
                std::vector<unsigned char>& out) {
    // The length often comes from the file itself, so it is bounded before the buffer is sized by
    // it. `at` is compared with the file's size first, which keeps the subtraction after it from
    // wrapping.
    if (n == 0 || n > most_header_block || at > bytes.size || n > bytes.size - at) return false;
    out.resize(static_cast<std::size_t>(n));
    byte_range r{at, static_cast<std::size_t>(n)};
    unsigned char* to = out.data();
    return read_byte_ranges(bytes, &r, 1, &to, true).ok();
}

// An address of `n` bytes, all ones meaning "none".
std::uint64_t address_of(const unsigned char* p, unsigned n) {
    std::uint64_t v = little_endian(p, n);
    // A short address of all ones is widened to the one 64-bit mark: with n = 4, 0xffffffff
    // becomes undefined_address. Eight bytes of all ones already equal it, and they must skip this
    // test because a shift by 64 bits is undefined.
    if (n < 8 && v == (std::uint64_t{1} << (8 * n)) - 1) return undefined_address;
    return v;
}

// The layout message of a chunked dataset of one dimension, versions 1 to 3
// (version 4, of newer files, has other indexes): the index's address.
// False for any other layout.
bool chunked_layout(const unsigned char* m, std::size_t size, unsigned address_bytes,
                    std::uint64_t& address) {
    if (size < 1) return false;
    const unsigned version = m[0];
    std::size_t at = 0;
    unsigned dims = 0;
    if (version == 1 || version == 2) {
        // In versions 1 and 2 the dimension count comes before the layout class, and the address
        // starts at byte 8; version 3 has the class first and the address at byte 3. Class 2 is
        // chunked storage in both.
        if (size < 8 || m[2] != 2) return false;
        dims = m[1];
        at = 8;
    } else if (version == 3) {
        if (size < 3 || m[1] != 2) return false;
        dims = m[2];
        at = 3;
    } else {
        return false;
    }
    // The dataset's dimension and one for the element.
    if (dims != 2 || size < at + address_bytes + 4 * std::size_t{dims}) return false;
    address = address_of(m + at, address_bytes);
    return true;
}

}  // namespace

// Reads the header's prefix to learn its version and first block, then goes through the messages
// block by block until it meets the layout message. Continuation messages add blocks to the list
// as they are found. Only root, base and address_bytes of `shape` are set here; open_chunk_index
// fills in the rest. On false, `shape` may hold a partial result and must be dropped.
bool find_chunk_index_root(const byte_source& bytes, std::uint64_t header, unsigned address_bytes,
                           unsigned size_bytes, std::uint64_t base, chunk_index_shape& shape) {
    if (address_bytes < 2 || address_bytes > 8 || size_bytes < 2 || size_bytes > 8) return false;
    std::vector<unsigned char> b;
    // The prefix: at most 4 + 2 + 16 + 4 + 8 bytes (version 2).
    const std::uint64_t prefix =
        header < bytes.size ? std::min<std::uint64_t>(40, bytes.size - header) : 0;
    if (!read_block(bytes, header, prefix, b) || b.size() < 16) return false;
    bool v2 = false;
    unsigned flags = 0;
    struct block {
        std::uint64_t at, size;
        bool continued;  // a continuation block of a version 2 header: "OCHK" ... checksum
    };
    std::vector<block> blocks;
    if (b[0] == 1) {
        // A version 1 header has a 16-byte prefix with the size of its first block at byte 8. The
        // check for 16 bytes above covers this read.
        blocks.push_back({header + 16, little_endian(&b[8], 4), false});
    } else if (std::memcmp(b.data(), "OHDR", 4) == 0 && b[4] == 2) {
        v2 = true;
        flags = b[5];
        std::size_t at = 6;
        // Two flags each add optional fields before the block's size, and the low two bits give
        // the width of that size as 1, 2, 4 or 8 bytes. With flags 0x22 the size lies at 6 + 16 =
        // 22 and takes 4 bytes, so the messages start at byte 26 of the header.
        if ((flags & 0x20) != 0) at += 16;
        if ((flags & 0x10) != 0) at += 4;
        const unsigned width = 1u << (flags & 3);
        if (at + width > b.size()) return false;
        blocks.push_back({header + at + width, little_endian(&b[at], width), false});
    } else {
        return false;
    }
    // Version 2 has a 1-byte type, a 2-byte size and a flag byte, with 2 bytes more when flag 0x04
    // is set; version 1 takes 8 bytes. A wrong length here would misplace every later message in
    // the block.
    const std::size_t message_header = v2 ? 4 + ((flags & 0x04) != 0 ? 2 : 0) : 8;
    std::vector<std::uint64_t> seen;
    // The list grows while it is walked, so the loop goes by index and takes a copy of each block;
    // an iterator or reference would not survive the push_back below.
    for (std::size_t k = 0; k < blocks.size() && k < most_header_blocks; ++k) {
        const block here = blocks[k];
        // A continuation that leads back to a block already read ends the search, so a header that
        // points at itself cannot keep the loop going. The limit on blocks bounds a long chain of
        // different ones.
        if (std::find(seen.begin(), seen.end(), here.at) != seen.end()) return false;
        seen.push_back(here.at);
        if (!read_block(bytes, here.at, here.size, b)) return false;
        std::size_t at = 0, end = b.size();
        if (here.continued) {
            if (end < 8 || std::memcmp(b.data(), "OCHK", 4) != 0) return false;
            at = 4;
            end -= 4;  // the checksum
        }
        // A tail too short for another message header is left unread, as it may be no more than a
        // gap at the block's end.
        while (at + message_header <= end) {
            unsigned type = 0;
            std::size_t size = 0;
            if (v2) {
                type = b[at];
                size = little_endian(&b[at + 1], 2);
            } else {
                type = static_cast<unsigned>(little_endian(&b[at], 2));
                size = little_endian(&b[at + 2], 2);
            }
            const std::size_t data = at + message_header;
            // `data` is at most `end` by the loop's condition, so the subtraction cannot wrap, and
            // a message that passes lies wholly within the block.
            if (size > end - data) return false;
            if (type == layout_message) {
                std::uint64_t root = 0;
                if (!chunked_layout(&b[data], size, address_bytes, root)) return false;
                // A root that is undefined keeps its mark and does not get the base address added:
                // no chunk has been written yet, and the descent tests for this exact value. For
                // any other root the next line rejects a sum that wrapped.
                shape.root = root == undefined_address ? undefined_address : root + base;
                if (root != undefined_address && root > undefined_address - base) return false;
                shape.base = base;
                shape.address_bytes = address_bytes;
                return true;
            }
            if (type == continuation_message) {
                // The message holds an address and then a length, each in the file's own width, so
                // both must fit before they are read. read_block checks where they lead when the
                // new block's turn comes.
                if (size < std::size_t{address_bytes} + size_bytes) return false;
                std::uint64_t to = address_of(&b[data], address_bytes);
                std::uint64_t length = little_endian(&b[data + address_bytes], size_bytes);
                if (to == undefined_address || to > undefined_address - base) return false;
                blocks.push_back({to + base, length, v2});
            }
            at = data + size;
        }
    }
    return false;
}

bool object_header_address(hid_t object, std::uint64_t& address) {
    // open_chunk_index calls this while it holds a guard of its own, so the guard must allow
    // nesting on one thread.
    library_guard lock;
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return false;
    haddr_t at = HADDR_UNDEF;
    // From 1.12 on the library names objects by tokens, and only its native file format can turn
    // one into a byte address. A token that gives none is a failure here.
    if (H5VLnative_token_to_addr(object, info.token, &at) < 0 || at == HADDR_UNDEF) return false;
    address = at;
#else
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0 || info.addr == HADDR_UNDEF) return false;
    address = info.addr;
#endif
    return true;
}

void open_chunk_index(hid_t dataset, const byte_source& bytes, chunk_index_check& check) {
    library_guard lock;
    // Reset first, so that each early return below leaves `applies` false and nothing from an
    // earlier dataset behind.
    check = chunk_index_check();
    if (bytes.fd < 0 && !is_remote(bytes)) return;
    check.bytes = bytes;
    plist_handle dcpl(H5Dget_create_plist(dataset));
    hsize_t rows = 0;
    // H5Pget_chunk returns the chunk's rank, so comparing it with 1 turns away datasets of more
    // dimensions as well as failed calls.
    if (!dcpl.valid() || H5Pget_layout(dcpl.get()) != H5D_CHUNKED ||
        H5Pget_chunk(dcpl.get(), 1, &rows) != 1 || rows == 0)
        return;
    type_handle type(H5Dget_type(dataset));
    const std::size_t record = type.valid() ? H5Tget_size(type.get()) : 0;
    // Keeps rows * record within a quarter of SIZE_MAX, so that neither chunk_bytes nor the
    // doubling in plausible_stored_bytes can overflow.
    if (record == 0 || rows > SIZE_MAX / 4 / record) return;
    file_handle file(H5Iget_file_id(dataset));
    plist_handle fcpl(file.valid() ? H5Fget_create_plist(file.get()) : -1);
    std::size_t address_bytes = 0, size_bytes = 0;
    hsize_t userblock = 0;
    unsigned k = 0;
    if (!fcpl.valid() || H5Pget_sizes(fcpl.get(), &address_bytes, &size_bytes) < 0 ||
        H5Pget_userblock(fcpl.get(), &userblock) < 0 || H5Pget_istore_k(fcpl.get(), &k) < 0 ||
        k == 0 || k > 0xffff)
        return;
    std::uint64_t header = 0;
    // The library gives the header's address without the user block, while the byte source counts
    // from the start of the file. The sum is tested for wrapping before it is made.
    if (!object_header_address(dataset, header) || header > undefined_address - userblock) return;
    chunk_index_shape shape;
    if (!find_chunk_index_root(check.bytes, header + userblock, static_cast<unsigned>(address_bytes),
                               static_cast<unsigned>(size_bytes), userblock, shape))
        return;
    shape.chunk_rows = rows;
    shape.chunk_bytes = static_cast<std::size_t>(rows) * record;
    // "TREE", type, level, entries used, two siblings; 2K children and
    // 2K + 1 keys.
    shape.node_bytes = 8 + 2 * address_bytes + 2 * std::size_t{k} * address_bytes +
                       (2 * std::size_t{k} + 1) * key_bytes;
    check.shape = shape;
    // Set last, once the whole shape is known; check_chunk_spans and chunk_places do nothing until
    // it is.
    check.applies = true;
}

// ---------------------------------------------------------------------------
// The checked descent

std::uint64_t plausible_stored_bytes(std::size_t chunk_bytes) {
    // The fixed part gives small chunks room for a filter's overhead: a chunk of 8 bytes may claim
    // up to 4112 stored bytes, one of 65536 up to 135168.
    return 2 * std::uint64_t{chunk_bytes} + 4096;
}

namespace {

// Records the damage in `check` as well as returning it, so that later calls give the same answer
// without another read. A failed read must not come through here, since it says nothing about the
// index.
status refuse(chunk_index_check& check, hid_t dataset, std::string why) {
    check.refused = true;
    check.why = std::move(why);
    status s = failure(status_code::chunk_index_refused, dataset_name(dataset));
    s.detail = check.why;
    return s;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Whether [at, at + n) lies within the file, with no wrap.
bool within(const chunk_index_check& check, std::uint64_t at, std::uint64_t n) {
    return at <= check.bytes.size && n <= check.bytes.size - at;
}

// What is wrong with a node just read, whatever leads to it: a child or a
// chunk that lies past the end of the file (its address, the base address
// added, wrapping or not), a stored size no chunk can have. Empty when
// nothing is.
std::string node_damage(const chunk_index_check& check, const chunk_index_node& node) {
    const chunk_index_shape& shape = check.shape;
    // Every entry is tested, not just those on a wanted path. The node can then be cached and used
    // for other spans without this test being run again.
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const std::uint64_t child = node.children[i];
        if (child > undefined_address - shape.base)
            return "an entry's address " + hex(child) + " wraps";
        const std::uint64_t at = child + shape.base;
        if (node.level > 0) {
            // A child node must fit with its full size, which is why the next level can be read
            // with no range test of its own.
            if (!within(check, at, shape.node_bytes))
                return "a node at " + hex(at) + " lies past the end of the file";
            continue;
        }
        const std::uint64_t stored = node.stored_bytes[i];
        if (stored == 0 || stored > plausible_stored_bytes(shape.chunk_bytes))
            return "the chunk at row " + std::to_string(node.first_rows[i]) + " claims " +
                   std::to_string(stored) + " stored bytes";
        if (!within(check, at, stored))
            return "the chunk at row " + std::to_string(node.first_rows[i]) +
                   " lies past the end of the file";
    }
    return std::string();
}

// The part of the index child i of `node` covers: [from, to).
void child_part(const chunk_index_node& node, std::size_t i, std::uint64_t& from, std::uint64_t& to) {
    from = node.first_rows[i];
    if (i + 1 < node.first_rows.size()) {
        to = node.first_rows[i + 1];
    } else {
        to = node.end_row;
        // Spans are compared by the rows where chunks begin, so a closing key inside the last
        // chunk must still take in that chunk's first row. With a last child at 300 and a closing
        // key of (300, 16), the part is [300, 301) and not an empty one.
        if (node.end_bytes > 0 && to < UINT64_MAX) ++to;
    }
}

}  // namespace

namespace {

block_cache& cache_of(chunk_index_check& check) {
    // The check's own cache is made on first use, when the caller has set none. A cache set from
    // outside is used with the `owner` set beside it.
    if (check.cache == nullptr) {
        check.own_cache = std::make_unique<block_cache>();
        check.cache = check.own_cache.get();
        check.owner = cache_owner(*check.cache);
    }
    return *check.cache;
}

// The checked node at `address` as the cache holds it, read again from its
// bytes; false when the cache holds it no more.
bool held_node(chunk_index_check& check, std::uint64_t address, chunk_index_node& node) {
    std::size_t size = 0;
    const unsigned char* bytes =
        cache_find(cache_of(check), check.owner, cache_kind::index_node, address, &size);
    // Parsing copies the entries into `node`, so the node stays usable after the cache drops the
    // bytes. node_damage is not run again, because the descent inserts a node only after it has
    // passed.
    return bytes != nullptr &&
           read_chunk_index_node(bytes, size, check.shape.address_bytes, node);
}

}  // namespace

// Walks the index breadth first: takes a level's nodes from the cache or reads the missing ones
// together, checks them, then gathers the children that cover wanted rows as the next level. The
// first damage found refuses the whole dataset. The nodes it leaves in the cache are what
// chunk_places looks up afterwards.
status check_chunk_spans(chunk_index_check& check, hid_t dataset, const row_span* spans,
                         std::size_t n) {
    if (!check.applies) return status{};
    if (check.refused) {
        status s = failure(status_code::chunk_index_refused, dataset_name(dataset));
        s.detail = check.why;
        return s;
    }
    const chunk_index_shape& shape = check.shape;
    // An index with no root has no chunks, so there is nothing to check and this counts as
    // success.
    if (shape.root == undefined_address || n == 0) return status{};
    // The chunks wanted, by their first rows: those that begin in
    // [first - first % rows, end).
    std::vector<row_span> wanted;
    for (std::size_t i = 0; i < n; ++i)
        if (spans[i].end > spans[i].first)
            wanted.push_back({spans[i].first - spans[i].first % shape.chunk_rows, spans[i].end});
    if (wanted.empty()) return status{};
    // No parent vouches for the root, so its range is tested here; every other node was tested by
    // node_damage in its parent.
    if (!within(check, shape.root, shape.node_bytes))
        return refuse(check, dataset,
                      "its root node at " + hex(shape.root) + " lies past the end of the file");
    // One level at a time: the nodes of the level, each with the level of
    // its parent and the wanted spans within its part.
    struct visit {
        unsigned parent_level;
        std::vector<row_span> spans;
    };
    std::map<std::uint64_t, visit> level;
    // A level is stored in one byte, so 256 is above any level the root can have.
    level[shape.root] = visit{256, wanted};
    std::vector<std::uint64_t> visited;
    block_cache& cache = cache_of(check);
    // The nodes of the level being walked, from the cache or read now.
    std::map<std::uint64_t, chunk_index_node> nodes;
    // Ends because each node must be at a lower level than its parent: after at most 256 rounds no
    // child is left to follow.
    while (!level.empty()) {
        nodes.clear();
        std::vector<byte_range> missing;
        for (const auto& entry : level)
            if (!held_node(check, entry.first, nodes[entry.first]))
                missing.push_back({entry.first, shape.node_bytes});
        if (!missing.empty()) {
            std::vector<std::vector<unsigned char>> fetched(missing.size());
            std::vector<unsigned char*> outs(missing.size());
            for (std::size_t i = 0; i < missing.size(); ++i) {
                fetched[i].resize(shape.node_bytes);
                outs[i] = fetched[i].data();
            }
            status s = read_byte_ranges(check.bytes, missing.data(), missing.size(), outs.data(), true);
            // A read that failed leaves `refused` unset, so a later call may try the same nodes
            // again.
            if (!s.ok()) {
                s.path = dataset_name(dataset);
                return s;
            }
            for (std::size_t i = 0; i < missing.size(); ++i) {
                chunk_index_node node;
                if (!read_chunk_index_node(fetched[i].data(), fetched[i].size(), shape.address_bytes, node))
                    return refuse(check, dataset,
                                  "the node at " + hex(missing[i].offset) +
                                      " is not a valid node of a chunk index");
                std::string damage = node_damage(check, node);
                if (!damage.empty()) return refuse(check, dataset, damage);
                nodes[missing[i].offset] = std::move(node);
                unsigned char* kept = cache_insert(cache, check.owner, cache_kind::index_node,
                                                   missing[i].offset, fetched[i].size());
                // The cache may give no room. The walk goes on all the same, as it uses the parsed
                // copy in `nodes`.
                if (kept != nullptr) std::memcpy(kept, fetched[i].data(), fetched[i].size());
            }
        }
        // This level's addresses are added before any of its children are looked at, so a child
        // that is its own parent, a neighbour or an ancestor is found. They are sorted again for
        // the binary search below.
        for (const auto& entry : level) visited.push_back(entry.first);
        std::sort(visited.begin(), visited.end());
        std::map<std::uint64_t, visit> below;
        for (const auto& entry : level) {
            const chunk_index_node& node = nodes.at(entry.first);
            if (node.level >= entry.second.parent_level)
                return refuse(check, dataset,
                              "the node at " + hex(entry.first) + " is at level " +
                                  std::to_string(node.level) + ", not below its parent's " +
                                  std::to_string(entry.second.parent_level));
            // A node at level 0 points at chunks, whose sizes and places node_damage has already
            // tested.
            if (node.level == 0) continue;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                std::uint64_t from = 0, to = 0;
                child_part(node, i, from, to);
                std::vector<row_span> inside;
                for (const row_span& w : entry.second.spans) {
                    const std::uint64_t lo = std::max(from, w.first), hi = std::min(to, w.end);
                    // Each child takes only the wanted rows within its own part, so a child with
                    // none is never read.
                    if (lo < hi) inside.push_back({lo, hi});
                }
                if (inside.empty()) continue;
                const std::uint64_t child = node.children[i] + shape.base;
                if (std::binary_search(visited.begin(), visited.end(), child) ||
                    below.count(child) != 0)
                    return refuse(check, dataset, "the node at " + hex(child) + " is reached twice");
                below[child] = visit{node.level, std::move(inside)};
            }
        }
        level.swap(below);
    }
    return status{};
}

// Goes down from the root once for each row, through cached nodes only and with no read of the
// file. Each rows[i] must be the row where a chunk begins.
void chunk_places(chunk_index_check& check, const std::uint64_t* rows, std::size_t n,
                  chunk_place* places) {
    chunk_index_node node;
    for (std::size_t i = 0; i < n; ++i) {
        places[i] = chunk_place{};
        if (!check.applies || check.refused || check.shape.root == undefined_address) continue;
        std::uint64_t at = check.shape.root;
        unsigned above = 256;
        for (;;) {
            // Levels must fall here too, which bounds the descent for each row. A node the cache
            // has dropped ends it with `found` still false.
            if (!held_node(check, at, node) || node.level >= above) break;
            const long child = child_holding(node, rows[i]);
            if (child < 0) break;
            const std::size_t c = static_cast<std::size_t>(child);
            if (node.level > 0) {
                above = node.level;
                at = node.children[c] + check.shape.base;
                continue;
            }
            // The part of a child may span a chunk that was never written. With first rows 0 and
            // 200, row 100 leads to the chunk at 0, and reporting that one would give the wrong
            // data.
            if (node.first_rows[c] == rows[i]) {
                places[i].found = true;
                places[i].address = node.children[c] + check.shape.base;
                places[i].stored_bytes = node.stored_bytes[c];
                places[i].filter_mask = node.filter_masks[c];
            }
            break;
        }
    }
}

}  // namespace resquery
