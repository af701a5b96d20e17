/*
 * Expands and compresses whole in-memory buffers through zlib's stream interface. Each function
 * works in a local vector and swaps it into `out` only on success, so a failure leaves the
 * caller's data alone. Gunzip grows its output step by step until the stream ends, fails or
 * reaches the bound, while GunzipStart fills one small buffer and Gzip compresses in a single
 * call. Inputs over UINT32_MAX are refused first, since zlib's avail_in is a 32-bit count.
 */
#include "gzip/Gzip.h"

#include "messages/TileMessages.h"

#include <algorithm>

#include <zlib.h>

namespace {

// 15 window bits, plus 16: a gzip wrapper, nothing else accepted or written.
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kStep = 1 << 16;

bool OnlyZerosFrom(const unsigned char* bytes, size_t from, size_t length) {
    for (size_t i = from; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

bool IsGzip(const unsigned char* bytes, size_t length) {
    return bytes != nullptr && length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

bool Gunzip(const unsigned char* bytes, size_t length, std::vector<unsigned char>& out, std::string& error,
            uint64_t maxLength) {
    if (!IsGzip(bytes, length) || length > UINT32_MAX) {
        error = kMsgNotGzip;
        return false;
    }
    // The zeroed struct leaves the allocator hooks null, which makes zlib use its own.
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
        error = kMsgGzipStart;
        return false;
    }
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    std::vector<unsigned char> expanded;
    int status = Z_OK;
    while (status == Z_OK) {
        // Leaving here keeps status at Z_OK, which is how the code after the loop recognises that
        // the bound was reached.
        if (expanded.size() >= maxLength) break;
        // The last step shrinks to meet the bound exactly: with maxLength 100000 the steps are
        // 65536 and 34464.
        const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, maxLength - expanded.size()));
        const size_t before = expanded.size();
        expanded.resize(before + step);
        stream.next_out = expanded.data() + before;
        stream.avail_out = static_cast<uInt>(step);
        status = inflate(&stream, Z_NO_FLUSH);
        expanded.resize(before + step - stream.avail_out);
        // No input left and no room used: the stream is cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            // Unused room is part of the test because zlib may still hold pending output when the
            // input is used up but the step is full.
            status = Z_BUF_ERROR;
        }
    }
    // Everything behind the member must be zero: with length 1000 and 24 bytes left unread, the
    // check starts at byte 976.
    const size_t consumed = length - stream.avail_in;
    inflateEnd(&stream);
    if (status == Z_OK) {
        error = TileMessage(kMsgGzipBound, static_cast<unsigned long long>(maxLength));
        return false;
    }
    if (status != Z_STREAM_END) {
        error = status == Z_BUF_ERROR ? kMsgGzipCut : kMsgGzipDamaged;
        return false;
    }
    if (!OnlyZerosFrom(bytes, consumed, length)) {
        error = kMsgGzipConcatenated;
        return false;
    }
    out.swap(expanded);
    return true;
}

bool GunzipStart(const unsigned char* bytes, size_t length, size_t count, std::vector<unsigned char>& out) {
    if (!IsGzip(bytes, length) || length > UINT32_MAX || count > kStep) return false;
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return false;
    std::vector<unsigned char> start(count);
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = start.data();
    stream.avail_out = static_cast<uInt>(count);
    int status = Z_OK;
    while (status == Z_OK && stream.avail_out > 0 && stream.avail_in > 0) status = inflate(&stream, Z_NO_FLUSH);
    start.resize(count - stream.avail_out);
    inflateEnd(&stream);
    // Z_OK means that the buffer is full or the input ran out first; both are accepted. A `count`
    // of 0 never enters the loop and gives an empty result.
    if (status != Z_OK && status != Z_STREAM_END) return false;
    out.swap(start);
    return true;
}

bool Gzip(const unsigned char* bytes, size_t length, std::vector<unsigned char>& out, std::string& error) {
    if (length > UINT32_MAX) {
        error = kMsgGzipTooLarge;
        return false;
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = kMsgGzipStart;
        return false;
    }
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can complete
    // the stream; any status but Z_STREAM_END is a failure.
    std::vector<unsigned char> packed(deflateBound(&stream, static_cast<uLong>(length)) + 32);
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    const int status = deflate(&stream, Z_FINISH);
    packed.resize(packed.size() - stream.avail_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        error = kMsgGzipFailed;
        return false;
    }
    out.swap(packed);
    return true;
}
