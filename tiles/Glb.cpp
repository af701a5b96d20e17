/*
 * Splits a binary glTF 2.0 file into its JSON and BIN chunks and builds the front of glTF 1.0
 * files. Reading copies nothing: the result points into the caller's bytes, which must outlive it.
 * Writing lays out a 20-byte header, the JSON padded with spaces to a multiple of 4, and the body.
 * The head writers only count the body's length, and the caller puts that many bytes behind the
 * head. Outputs are replaced as the last step, so a failure leaves them as they were.
 */
#include "tiles/Tiles.h"

#include <cstdio>
#include <string>


namespace {

// The longest text, "of type 0x" with eight digits, is 18 characters, so the 24 bytes hold it with
// its terminator.
std::string ChunkTypeName(uint32_t type) {
    if (type == kGlbChunkJson) return "JSON";
    if (type == kGlbChunkBin) return "BIN";
    char text[24];
    std::snprintf(text, sizeof text, "of type 0x%08X", static_cast<unsigned>(type));
    return text;
}

}  // namespace

bool ReadGlb2(const unsigned char* bytes, uint64_t length, Glb2Content& content, std::string& error) {
    if (bytes == nullptr || length < kGlb2HeaderLength) {
        error = "not a binary glTF file: " + std::to_string(length) + " bytes, shorter than the 12-byte header";
        return false;
    }
    if (ReadUint32(bytes) != kGlbMagic) {
        error = "not a binary glTF file: the file does not start with \"glTF\"";
        return false;
    }
    const uint32_t version = ReadUint32(bytes + 4);
    if (version != 2) {
        error = "unsupported binary glTF version " + std::to_string(version) + " (expected 2)";
        return false;
    }
    // The declared length must match exactly, so trailing bytes are refused as well as missing
    // ones. Every later bound is taken from this value, held in 64 bits so that the offsets cannot
    // wrap.
    const uint64_t totalLength = ReadUint32(bytes + 8);
    if (totalLength != length) {
        error = "binary glTF header declares " + std::to_string(totalLength) + " bytes but the file has " +
                std::to_string(length);
        return false;
    }

    // Filled apart from `content`, which a failure in a later chunk must not leave half set.
    Glb2Content found;
    uint64_t offset = kGlb2HeaderLength;
    for (int chunk = 0; offset < totalLength; ++chunk) {
        // The loop runs only while offset is below totalLength, so the difference is at least 1; a
        // remainder of 1 to 7 bytes is an error, not padding.
        if (totalLength - offset < 8) {
            error = "truncated chunk header at byte " + std::to_string(offset);
            return false;
        }
        const uint64_t chunkLength = ReadUint32(bytes + offset);
        const uint32_t chunkType = ReadUint32(bytes + offset + 4);
        const uint64_t dataOffset = offset + 8;
        // Compared with what remains instead of adding up: in a file of 100 bytes, the chunk at
        // byte 12 has its data at 20 and may declare at most 80. This also keeps offset from
        // passing totalLength.
        if (chunkLength > totalLength - dataOffset) {
            error = "chunk " + std::to_string(chunk) + " at byte " + std::to_string(offset) + " declares " +
                    std::to_string(chunkLength) + " bytes but only " + std::to_string(totalLength - dataOffset) +
                    " remain";
            return false;
        }
        if (chunk == 0 && chunkType != kGlbChunkJson) {
            error = "the first chunk is " + ChunkTypeName(chunkType) + ", not JSON";
            return false;
        }
        if (chunk == 0) {
            found.m_pJson = reinterpret_cast<const char*>(bytes + dataOffset);
            found.m_nJsonLength = chunkLength;
            // Some writers pad the JSON chunk with NULs instead of spaces; the parser would
            // take them for text.
            while (found.m_nJsonLength > 0 && found.m_pJson[found.m_nJsonLength - 1] == '\0') --found.m_nJsonLength;
        } else if (chunk == 1 && chunkType == kGlbChunkBin) {
            found.m_pBody = bytes + dataOffset;
            found.m_nBodyLength = chunkLength;
        } else if (chunkType == kGlbChunkJson || chunkType == kGlbChunkBin) {
            error = "unexpected " + ChunkTypeName(chunkType) + " chunk " + std::to_string(chunk) + " at byte " +
                    std::to_string(offset) + " (only the first chunk may be JSON and only the second BIN)";
            return false;
        }
        // Later chunks of other types fall through to here and are skipped. The length is not
        // rounded up, so the next header must follow the data directly, and each round advances by
        // at least 8 bytes, which ends the loop.
        offset = dataOffset + chunkLength;
    }
    // Reached without JSON only by a file that is nothing but its header, since the loop refuses
    // any other first chunk.
    if (found.m_pJson == nullptr) {
        error = "the binary glTF file has no JSON chunk";
        return false;
    }
    content = found;
    return true;
}

bool WriteGlb1(const std::string& json, const unsigned char* body, uint64_t bodyLength,
               std::vector<unsigned char>& out, std::string& error) {
    if (body == nullptr && bodyLength > 0) {
        error = "no body bytes given for a body of " + std::to_string(bodyLength) + " bytes";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!WriteGlb1Head(json, bodyLength, bytes, error)) return false;
    if (bodyLength > 0) {
        // One reservation for the final size spares the insert a further growth of the vector.
        bytes.reserve(static_cast<size_t>(bytes.size() + bodyLength));
        bytes.insert(bytes.end(), body, body + bodyLength);
    }
    out.swap(bytes);
    return true;
}

namespace {

// The padded JSON's length and the file's when a file of this JSON and body fits the header's
// 32-bit lengths; else false with `error`.
bool Glb1Lengths(uint64_t jsonLength, uint64_t bodyLength, uint64_t& contentLength, uint64_t& totalLength,
                 std::string& error) {
    // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. A jsonLength so large that this
    // wraps is refused by the first check below before the sum is looked at.
    contentLength = (jsonLength + 3) / 4 * 4;
    // Each term is below 2^33 when the first two checks pass, so the sum cannot wrap.
    if (jsonLength > UINT32_MAX || bodyLength > UINT32_MAX ||
        kGlb1HeaderLength + contentLength + bodyLength > UINT32_MAX) {
        error = "the glTF 1.0 result is too large for a binary glTF file (more than 4 GiB)";
        return false;
    }
    totalLength = kGlb1HeaderLength + contentLength + bodyLength;
    return true;
}

// Least significant byte first whatever the host's byte order: 20 is stored as 14 00 00 00 in hex.
void StoreUint32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The 20-byte header at the start of `bytes`.
void StoreGlb1Header(unsigned char* bytes, uint64_t totalLength, uint64_t contentLength) {
    StoreUint32(bytes, kGlbMagic);
    StoreUint32(bytes + 4, 1);
    // The casts lose nothing, as both lengths have passed Glb1Lengths.
    StoreUint32(bytes + 8, static_cast<uint32_t>(totalLength));
    StoreUint32(bytes + 12, static_cast<uint32_t>(contentLength));
    StoreUint32(bytes + 16, 0);  // content format: JSON
}

}  // namespace

// Counts the body into the header's total but does not append it: 10 bytes of JSON and a body of
// 100 give a content length of 12, a total of 132 and a head of 32 bytes.
bool WriteGlb1Head(const std::string& json, uint64_t bodyLength, std::vector<unsigned char>& head, std::string& error) {
    uint64_t contentLength = 0, totalLength = 0;
    if (!Glb1Lengths(json.size(), bodyLength, contentLength, totalLength, error)) return false;
    std::vector<unsigned char> bytes(kGlb1HeaderLength);
    bytes.reserve(static_cast<size_t>(kGlb1HeaderLength + contentLength));
    StoreGlb1Header(bytes.data(), totalLength, contentLength);
    bytes.insert(bytes.end(), json.begin(), json.end());
    bytes.resize(static_cast<size_t>(kGlb1HeaderLength + contentLength), ' ');
    head.swap(bytes);
    return true;
}

namespace {

// The head of WriteGlb1Head around JSON that `appendJson` writes behind the header, placed
// as `place` asks: in `head`, and in the blocks of `rest` when the writer continues there.
template <class AppendJson>
bool WriteGlb1HeadAround(AppendJson appendJson, uint64_t bodyLength, const Glb1HeadPlace& place,
                         std::vector<unsigned char>& head, std::vector<std::vector<unsigned char>>& rest,
                         std::string& error) {
    if (place.m_nReserved > UINT32_MAX) {
        error = "the glTF 1.0 result is too large for a binary glTF file (more than 4 GiB)";
        return false;
    }
    const size_t start = static_cast<size_t>(place.m_nReserved);
    // The header's place is held open, because its lengths are known only once the JSON has been
    // written behind it.
    std::vector<unsigned char> bytes(start + kGlb1HeaderLength);
    std::vector<std::vector<unsigned char>> blocks;
    appendJson(bytes, blocks);
    // Only the JSON counts: the reserved bytes and the header are taken off, and the blocks the
    // writer went on in are added.
    uint64_t written = bytes.size() - start - kGlb1HeaderLength;
    for (const std::vector<unsigned char>& block : blocks) written += block.size();
    uint64_t textLength = written;
    const uint64_t paddedText = (textLength + 3) / 4 * 4;
    // Four more spaces move the file's end to a multiple of 8, provided the body is a multiple of
    // 4. With no body, 14 bytes of text pad to 16 and end at 36, so the text becomes 20 and the
    // end 40. The reserved bytes do not count.
    if (place.m_bEndAtMultipleOf8 && (kGlb1HeaderLength + paddedText + bodyLength) % 8 != 0) textLength = paddedText + 4;
    uint64_t contentLength = 0, totalLength = 0;
    if (!Glb1Lengths(textLength, bodyLength, contentLength, totalLength, error)) return false;
    StoreGlb1Header(bytes.data() + start, totalLength, contentLength);
    // The spaces must follow the last byte of the text, which is in the last block if there is
    // one.
    std::vector<unsigned char>& last = blocks.empty() ? bytes : blocks.back();
    last.resize(last.size() + static_cast<size_t>(contentLength - written), ' ');
    head.swap(bytes);
    rest.swap(blocks);
    return true;
}

// WriteGlb1HeadAround for a writer that fills `head` alone.
template <class AppendJson>
bool WriteGlb1HeadAround(AppendJson appendJson, uint64_t bodyLength, const Glb1HeadPlace& place,
                         std::vector<unsigned char>& head, std::string& error) {
    std::vector<std::vector<unsigned char>> none;
    // Leaves the block list empty, so the padding goes into the head itself.
    const auto intoHead = [&](std::vector<unsigned char>& bytes, std::vector<std::vector<unsigned char>>&) {
        appendJson(bytes);
    };
    return WriteGlb1HeadAround(intoHead, bodyLength, place, head, none, error);
}

}  // namespace

bool WriteGlb1Head(const CMyJsonObj& document, uint64_t bodyLength, std::vector<unsigned char>& head,
                   std::string& error) {
    return WriteGlb1HeadAround([&](std::vector<unsigned char>& bytes) { document.AppendJson(false, bytes); },
                               bodyLength, Glb1HeadPlace(), head, error);
}

// The JSON is written before the lengths are checked, so even a call that fails for size has put
// the document through AppendJsonReleasing.
bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, std::vector<unsigned char>& head,
                            std::string& error) {
    return WriteGlb1HeadReleasing(document, bodyLength, Glb1HeadPlace(), head, error);
}

bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, const Glb1HeadPlace& place,
                            std::vector<unsigned char>& head, std::string& error) {
    return WriteGlb1HeadAround([&](std::vector<unsigned char>& bytes) { document.AppendJsonReleasing(bytes); },
                               bodyLength, place, head, error);
}

bool WriteGlb1HeadReleasing(CMyJsonObj& document, uint64_t bodyLength, const Glb1HeadPlace& place,
                            std::vector<unsigned char>& head, std::vector<std::vector<unsigned char>>& rest,
                            std::string& error) {
    return WriteGlb1HeadAround(
        [&](std::vector<unsigned char>& bytes, std::vector<std::vector<unsigned char>>& blocks) {
            document.AppendJsonReleasing(bytes, blocks);
        },
        bodyLength, place, head, rest, error);
}
