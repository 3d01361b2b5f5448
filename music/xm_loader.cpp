#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "music/xm.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brimvale {

XmModule xm_module{};

namespace {

// Everything the loads allocated, so that release_module can give it back.
std::vector<void*> allocations;

// One pattern's worth of zero cells, shared by every pattern whose packed
// data size is 0: such a pattern is only ever read.
XmCell empty_cells[kMaxRows * kMaxChannels];

void* allocate(std::size_t bytes) {
    void* block = ::operator new(bytes, std::nothrow);
    if (block == nullptr) return nullptr;
    try {
        allocations.push_back(block);
    } catch (const std::bad_alloc&) {
        ::operator delete(block);
        return nullptr;
    }
    std::memset(block, 0, bytes);
    return block;
}

// Reads the file the way the loader walks it: forward, with seeks, and
// zero for every byte past the end (reads are not checked). From bytes in
// memory, or from an open file of a known size, which is then read only
// where the loader reads it.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    Reader(std::FILE* file, std::size_t size) : file_(file), size_(size) {}

    std::size_t tell() const { return position_; }
    void seek(std::size_t position) { position_ = position; }
    std::size_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }
    bool past_end() const { return position_ > size_; }

    void read(void* out, std::size_t count) {
        std::uint8_t* destination = static_cast<std::uint8_t*>(out);
        std::size_t available = remaining() < count ? remaining() : count;
        if (available > 0 && file_ == nullptr) std::memcpy(destination, bytes_ + position_, available);
        if (available > 0 && file_ != nullptr) available = read_file(destination, available);
        if (available < count) std::memset(destination + available, 0, count - available);
        position_ += count;
    }
    std::uint8_t u8() {
        std::uint8_t value;
        read(&value, 1);
        return value;
    }

private:
    // The patterns are read a byte at a time: those reads come from a
    // window of the file; sample data goes straight to its place.
    static constexpr std::size_t kWindow = 16384;

    std::size_t read_file(std::uint8_t* destination, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const std::size_t at = position_ + done;
            if (at >= window_start_ && at < window_start_ + window_length_) {
                const std::size_t n = std::min(count - done, window_start_ + window_length_ - at);
                std::memcpy(destination + done, window_ + (at - window_start_), n);
                done += n;
                continue;
            }
            if (count - done >= kWindow) return done + read_at(at, destination + done, count - done);
            window_start_ = at;
            window_length_ = read_at(at, window_, std::min(kWindow, size_ - at));
            if (window_length_ == 0) break;
        }
        return done;
    }
    std::size_t read_at(std::size_t at, std::uint8_t* destination, std::size_t count) {
        if (file_at_ != at) {
            if (std::fseek(file_, long(at), SEEK_SET) != 0) return 0;
            file_at_ = at;
        }
        const std::size_t got = std::fread(destination, 1, count, file_);
        file_at_ += got;
        return got;
    }

    const std::uint8_t* bytes_ = nullptr;
    std::FILE* file_ = nullptr;
    std::size_t file_at_ = ~std::size_t(0);  // the file's own position, unknown at first
    std::size_t window_start_ = 0;
    std::size_t window_length_ = 0;
    std::uint8_t window_[kWindow];
    std::size_t size_;
    std::size_t position_ = 0;
};

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// Delta decoding: each value replaced by the running sum of the values up
// to it, wrapping. Where the build has SSE2, sixteen bytes at a time: the
// sums within the register in four (words: three) shifted adds, plus the
// last sum of the register before.
void decode_bytes(std::uint8_t* data, std::uint32_t length) {
    std::uint32_t i = 0;
    std::uint8_t sum = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), x);
        __m128i last = _mm_srli_si128(x, 15);
        last = _mm_unpacklo_epi8(last, last);
        last = _mm_unpacklo_epi16(last, last);
        carry = _mm_shuffle_epi32(last, 0);
    }
    if (i > 0) sum = data[i - 1];
#endif
    for (; i < length; ++i) {
        sum = std::uint8_t(sum + data[i]);
        data[i] = sum;
    }
}

// The same for `count` little-endian 16-bit words.
void decode_words(std::uint8_t* data, std::uint32_t count) {
    std::uint32_t i = 0;
    std::uint16_t sum = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi16(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 2 * i), x);
        carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
    }
    if (i > 0) sum = le16(data + 2 * i - 2);
#endif
    for (; i < count; ++i) {
        sum = std::uint16_t(sum + le16(data + 2 * i));
        data[2 * i] = std::uint8_t(sum);
        data[2 * i + 1] = std::uint8_t(sum >> 8);
    }
}

// Unpacks one pattern's cells. Cells beyond rows x channels are consumed
// but not stored; cells the data leaves out stay zero.
void unpack_pattern(Reader& in, std::uint32_t packed_size, std::uint16_t file_channels,
                    std::uint16_t kept_channels, std::uint16_t rows, XmCell* cells,
                    std::uint32_t* cells_decoded) {
    std::uint32_t consumed = 0;
    std::uint32_t index = 0;
    const std::uint32_t total = std::uint32_t(rows) * file_channels;
    while (consumed < packed_size) {
        std::uint8_t bytes[5] = {0, 0, 0, 0, 0};
        const std::uint8_t first = in.u8();
        consumed += 1;
        if (first & 0x80) {
            for (int field = 0; field < 5; ++field) {
                if (first & (1 << field)) {
                    bytes[field] = in.u8();
                    consumed += 1;
                }
            }
        } else {
            bytes[0] = first;
            in.read(bytes + 1, 4);
            consumed += 4;
        }
        if (index < total && file_channels > 0) {
            const std::uint32_t channel = index % file_channels;
            if (channel < kept_channels) {
                std::memcpy(&cells[(index / file_channels) * kept_channels + channel], bytes, 5);
            }
        }
        ++index;
    }
    *cells_decoded = index;
}

// The module header: names, counts, speed, tempo and the order table.
// Leaves the reader at the first pattern.
void read_header(Reader& in, XmModule& m, LoadReport& r) {
    std::uint8_t header[336];
    in.read(header, sizeof header);
    std::memcpy(r.module_name, header + 17, 20);
    std::memcpy(r.tracker_name, header + 38, 20);
    r.version = le16(header + 58);
    r.restart_position = le16(header + 66);
    r.flags = le16(header + 74);
    m.song_length = le16(header + 64);
    r.file_channel_count = le16(header + 68);
    r.file_pattern_count = le16(header + 70);
    r.file_instrument_count = le16(header + 72);
    // Counts beyond the in-memory limits keep what fits.
    m.channel_count = r.file_channel_count > kMaxChannels ? kMaxChannels : r.file_channel_count;
    m.pattern_count = r.file_pattern_count > kMaxPatterns ? kMaxPatterns : r.file_pattern_count;
    m.instrument_count =
        r.file_instrument_count > kMaxInstruments ? kMaxInstruments : r.file_instrument_count;
    m.speed = le16(header + 76);
    m.bpm = le16(header + 78);
    std::memcpy(m.order_table, header + 80, 256);
    in.seek(60 + std::size_t(le32(header + 60)));
}

// Every pattern of the file, and 64 empty rows for each pattern number the
// file lacks.
int read_patterns(Reader& in, XmModule& m, LoadReport& r) {
    for (std::uint32_t p = 0; p < r.file_pattern_count; ++p) {
        std::uint8_t pattern_header[9];
        in.read(pattern_header, sizeof pattern_header);
        const std::uint16_t file_rows = le16(pattern_header + 5);
        const std::uint32_t packed_size = le16(pattern_header + 7);
        // More rows than a pattern can have are held to 256.
        const std::uint16_t rows = file_rows > kMaxRows ? kMaxRows : file_rows;
        XmCell* cells = nullptr;
        if (p < kMaxPatterns) {
            r.file_rows[p] = file_rows;
            r.packed_size[p] = packed_size;
            m.patterns[p].rows = rows;
        }
        if (packed_size == 0) {
            if (p < kMaxPatterns) m.patterns[p].cells = empty_cells;
            continue;
        }
        if (p < kMaxPatterns) {
            const std::size_t cell_count = std::size_t(rows) * m.channel_count;
            cells = static_cast<XmCell*>(allocate(cell_count * sizeof(XmCell) + 1));
            if (cells == nullptr) return kLoadOutOfMemory;
            m.patterns[p].cells = cells;
        }
        const std::size_t start = in.tell();
        std::uint32_t decoded = 0;
        // Patterns beyond the limit are decoded only to find what follows.
        unpack_pattern(in, packed_size, r.file_channel_count,
                       cells != nullptr ? m.channel_count : 0, rows, cells, &decoded);
        if (p < kMaxPatterns) {
            r.packed_consumed[p] = std::uint32_t(in.tell() - start);
            r.cells_decoded[p] = decoded;
        }
    }

    // A pattern number the file lacks plays as 64 empty rows, as trackers
    // play it.
    for (std::uint32_t p = m.pattern_count; p < kMaxPatterns; ++p) {
        m.patterns[p].rows = 64;
        m.patterns[p].cells = empty_cells;
    }
    return kLoadOk;
}

// The instrument header from its first byte (start): envelope, fadeout and
// sample count. Leaves the reader at its first sample header.
int read_instrument_header(Reader& in, std::size_t start, std::uint32_t header_size, std::uint32_t n,
                           std::uint16_t sample_count, LoadReport& r, XmInstrument** out) {
    std::uint8_t head[259];
    in.seek(start);
    in.read(head, sizeof head);
    auto* instrument = static_cast<XmInstrument*>(allocate(sizeof(XmInstrument)));
    if (instrument == nullptr) return kLoadOutOfMemory;
    for (int i = 0; i < kEnvelopePoints; ++i) {
        instrument->volume_points[i][0] = le16(head + 129 + 4 * i);
        instrument->volume_points[i][1] = le16(head + 131 + 4 * i);
    }
    r.file_volume_point_count[n] = head[225];
    r.panning_point_count[n] = head[226];
    r.panning_type[n] = head[234];
    r.vibrato_depth[n] = head[237];
    // A point count beyond the 12 stored points is held to 12.
    instrument->volume_point_count = head[225] > kEnvelopePoints ? kEnvelopePoints : head[225];
    instrument->volume_sustain_point = head[227];
    instrument->volume_loop_start = head[228];
    instrument->volume_loop_end = head[229];
    instrument->volume_type = head[233];
    instrument->fadeout = le16(head + 239);
    instrument->sample_count = sample_count > kMaxSamplesKept ? kMaxSamplesKept : sample_count;
    in.seek(start + header_size);
    *out = instrument;
    return kLoadOk;
}

// The headers of an instrument's samples. Those beyond the fifth are read
// for their lengths only.
int read_sample_headers(Reader& in, std::uint32_t n, std::uint16_t sample_count, XmInstrument& instrument,
                        LoadReport& r, std::vector<std::uint32_t>& lengths,
                        std::vector<std::uint8_t>& sixteen_bit) {
    try {
        lengths.resize(sample_count);
        sixteen_bit.resize(sample_count);
    } catch (const std::bad_alloc&) {
        return kLoadOutOfMemory;
    }
    for (std::uint32_t s = 0; s < sample_count; ++s) {
        std::uint8_t sh[40];
        in.read(sh, sizeof sh);
        lengths[s] = le32(sh);
        sixteen_bit[s] = sh[14] & 0x10;
        if (s == 0) std::memcpy(r.sample_name[n], sh + 18, 22);
        if (s >= kMaxSamplesKept) continue;
        auto* sample = static_cast<XmSample*>(allocate(sizeof(XmSample)));
        if (sample == nullptr) return kLoadOutOfMemory;
        sample->length = le32(sh);
        sample->loop_start = le32(sh + 4);
        sample->loop_length = le32(sh + 8);
        sample->volume = sh[12];
        sample->finetune = std::int8_t(sh[13]);
        sample->type = sh[14];
        sample->panning = sh[15];
        sample->relative_note = std::int8_t(sh[16]);
        instrument.samples[s] = sample;
    }
    return kLoadOk;
}

// Delta-coded sample data into values, in place. The four guard bytes
// behind it repeat the last whole value, so that a read at the loop end of
// a loop that ends with the data hears no click.
void decode_deltas(std::uint8_t* data, std::uint32_t length, bool sixteen_bit) {
    if (sixteen_bit) {
        decode_words(data, length / 2);
        if (length >= 2) {
            const std::uint32_t last = (length & ~1u) - 2;
            for (std::uint32_t i = 0; i < 4; ++i) data[length + i] = data[last + (i & 1)];
        }
    } else {
        decode_bytes(data, length);
        for (std::uint32_t i = 0; i < 4; ++i) data[length + i] = data[length - 1];
    }
}

// The data of an instrument's samples, in file order after their headers.
int read_sample_data(Reader& in, XmInstrument& instrument, const std::vector<std::uint32_t>& lengths,
                     const std::vector<std::uint8_t>& sixteen_bit, LoadReport& r) {
    for (std::uint32_t s = 0; s < lengths.size(); ++s) {
        // A sample cannot be longer than the bytes left in the file; a
        // truncated file keeps what it holds.
        std::uint32_t length = lengths[s];
        if (length > in.remaining()) {
            length = std::uint32_t(in.remaining());
            r.truncated = true;
        }
        if (s >= kMaxSamplesKept) {
            in.seek(in.tell() + length);
            continue;
        }
        XmSample* sample = instrument.samples[s];
        sample->length = length;
        // A loop is held within the sample's data, and a loop of length 0
        // plays as no loop.
        if (sample->loop_start > length) sample->loop_start = length;
        if (sample->loop_length > length - sample->loop_start) sample->loop_length = length - sample->loop_start;
        if (sample->loop_length == 0) sample->type &= std::uint8_t(~0x03);
        if (length == 0) continue;
        auto* data = static_cast<std::uint8_t*>(allocate(std::size_t(length) + kSampleGuardBytes));
        if (data == nullptr) return kLoadOutOfMemory;
        in.read(data, length);
        decode_deltas(data, length, sixteen_bit[s] != 0);
        sample->data = data;
    }
    return kLoadOk;
}

// Instrument n with its samples; one without samples is skipped.
int read_instrument(Reader& in, std::uint32_t n, XmModule& m, LoadReport& r) {
    const std::size_t start = in.tell();
    std::uint8_t head[29];
    in.read(head, sizeof head);
    const std::uint32_t header_size = le32(head);
    const std::uint16_t sample_count = le16(head + 27);
    r.file_sample_count[n] = sample_count;
    std::memcpy(r.instrument_name[n], head + 4, 22);
    if (sample_count == 0) {
        in.seek(start + header_size);
        return kLoadOk;
    }
    XmInstrument* instrument = nullptr;
    int result = read_instrument_header(in, start, header_size, n, sample_count, r, &instrument);
    if (result != kLoadOk) return result;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> sixteen_bit;
    result = read_sample_headers(in, n, sample_count, *instrument, r, lengths, sixteen_bit);
    if (result != kLoadOk) return result;
    m.instruments[n] = instrument;
    const XmSample* first = instrument->samples[0];
    r.file_length[n] = first->length;
    r.file_loop_start[n] = first->loop_start;
    r.file_loop_length[n] = first->loop_length;
    return read_sample_data(in, *instrument, lengths, sixteen_bit, r);
}

int load(Reader& in, LoadReport* report) {
    release_module();
    LoadReport scratch;
    LoadReport& r = report != nullptr ? *report : scratch;
    std::memset(&r, 0, sizeof r);

    XmModule& m = xm_module;
    read_header(in, m, r);
    int result = read_patterns(in, m, r);
    if (result != kLoadOk) return result;
    // Only the first kMaxInstruments are kept: nothing after them is read.
    for (std::uint32_t n = 1; n <= m.instrument_count; ++n) {
        result = read_instrument(in, n, m, r);
        if (result != kLoadOk) return result;
    }
    if (in.past_end()) r.truncated = true;
    return kLoadOk;
}

}  // namespace

int load_module_from_memory(const std::uint8_t* bytes, std::size_t size, LoadReport* report) {
    Reader in(bytes, size);
    return load(in, report);
}

int load_module_from_memory(const std::uint8_t* bytes, std::size_t size) {
    return load_module_from_memory(bytes, size, nullptr);
}

int load_module_from_file(std::FILE* file, std::size_t size, LoadReport* report) {
    Reader in(file, size);
    return load(in, report);
}

// Only what the module's own structure leads to is read: bytes appended
// after it never are. A pipe or a device, which may never end, is not a
// music file.
int load_module(const char* path) {
    // Opened without waiting for a pipe's writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kLoadFileMissing;
    struct stat st;
    std::FILE* file = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || (file = fdopen(fd, "rb")) == nullptr) {
        close(fd);
        return kLoadFileMissing;
    }
    const int result = load_module_from_file(file, std::size_t(st.st_size), nullptr);
    std::fclose(file);
    return result;
}

void release_module() {
    for (void* block : allocations) ::operator delete(block);
    allocations.clear();
    std::memset(&xm_module, 0, sizeof xm_module);
}

}  // namespace brimvale
