// A whole domain over several cores: its rows read, and its report lines
// formatted, in pieces on worker threads, the pieces written in order by the
// calling thread while the next ones are formatted. Below a size where
// threads cost more than they save, one thread does it all and none is
// started. The workers never call the HDF5 library: they read with pread
// and format bytes in memory.
#pragma once

#include <cstddef>

#include "base/memory.h"

namespace resquery {

// How many threads a whole domain may use, and from what size on. The
// defaults (zeros) are the cores the process may use, at most max_threads,
// from parallel_min_bytes of records on; tests set a thread count, a tiny
// threshold and small pieces, so that every piece boundary is crossed on
// their small fixtures.
struct parallel_settings {
    unsigned threads = 0;           // 0: usable_cores(), at most max_threads; 1: none started
    std::size_t min_bytes = 0;      // 0: parallel_min_bytes
    std::size_t piece_records = 0;  // 0: records of about piece_bytes each
};

// Formatting stops scaling well beyond this: the one writer then bounds the
// run.
const unsigned max_threads = 8;
// Below this many bytes of records a domain is read and formatted on the
// calling thread alone (measured: starting the threads costs more
// than they save below about half a MiB).
const std::size_t parallel_min_bytes = std::size_t{512} << 10;
// A thread more for each this many bytes of records, up to the cores.
const std::size_t bytes_per_thread = std::size_t{512} << 10;
// Records per piece: about this many bytes of them, less when that would
// leave the threads too few pieces to share.
const std::size_t piece_bytes = std::size_t{512} << 10;
const std::size_t least_piece_bytes = std::size_t{16} << 10;
// The formatted text held at once, over every piece in flight (each piece's
// room starts at twice its records' bytes): a whole domain's report costs
// its rows and about this much more, however many threads format it.
const std::size_t text_in_flight = std::size_t{2} << 20;

// The cores this process may run on (its CPU affinity), at least 1.
unsigned usable_cores();

// The threads to use for `bytes` bytes of records: 1 below the threshold
// or when only one core is usable.
unsigned threads_for(const parallel_settings& settings, std::size_t bytes);

// Records per piece for n records of `record_size` bytes shared by
// `threads` threads.
std::size_t records_per_piece(const parallel_settings& settings, std::size_t record_size,
                              std::size_t n, unsigned threads);

// Runs work(context, part) for every part in [0, parts) on `threads`
// threads, the calling one among them, and returns when all are done.
// Fewer threads are used when some cannot be started.
void run_in_parallel(unsigned threads, std::size_t parts, void (*work)(void* context, std::size_t part),
                     void* context);

// The text of one piece, its room kept from one piece to the next.
struct piece_text {
    heap_array<char> bytes;
    std::size_t length = 0;
};

// Room for `more` bytes past the text's end; false when memory runs out.
[[nodiscard]] bool make_text_room(piece_text& text, std::size_t more);

// The pieces [0, pieces) formatted by format(context, piece, text) on
// `threads` worker threads, and handed to write(context, bytes, n) on the
// calling thread in piece order, each as soon as it and those before it
// are formatted. At most threads + 2 pieces are held at once. format
// returns false when it cannot (out of memory) and write when nothing more
// is to be written: nothing after it is then written. Returns false when a
// piece could not be formatted.
[[nodiscard]] bool format_in_order(unsigned threads, std::size_t pieces,
                                   bool (*format)(const void* context, std::size_t piece,
                                                  piece_text& text),
                                   bool (*write)(void* context, const char* bytes, std::size_t n),
                                   void* context);

}  // namespace resquery
