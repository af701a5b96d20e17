#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/LargePages.h"
#include "binary/Binary.h"
#include "json/Lookup.h"
#include "messages/Messages.h"

namespace {

// A byte offset or length as the body can hold it: a whole number from 0 to INT32_MAX. Inside
// that range the conversion is exact for whole numbers and defined for the others; NaN fails
// the range. (No call to floor: this runs for every view and accessor.)
bool IsByteCount(double number) {
    return number >= 0 && number <= 2147483647.0 && static_cast<double>(static_cast<int32_t>(number)) == number;
}

uint64_t RoundUpTo4(uint64_t length) { return (length + 3) & ~static_cast<uint64_t>(3); }

void ReleaseBlock(AppendedData& record) {
    delete[] record.m_pData;
    record.m_pData = nullptr;
    record.m_nLength = 0;
}

// One piece of the new body: `length` bytes from `source` (zeros when null) placed at `offset`.
struct Piece {
    CMyJsonObj* view;
    const unsigned char* source;
    uint64_t length;
    uint64_t offset;
    bool keptAsEmpty;  // an old view that reached outside the old body
    AppendedData* record;  // the appended block's record; null for an old view
};

// Bytes per component of a glTF component type; 0 for a number that names none.
uint64_t ComponentBytes(double componentType) {
    if (componentType == 5120 || componentType == 5121) return 1;
    if (componentType == 5122 || componentType == 5123) return 2;
    if (componentType == 5125 || componentType == 5126) return 4;
    return 0;
}

// Runs after every view of the body is known to lie inside it (see CheckBufferViewBounds).
bool CheckAccessorsInsideViews(const CMyJsonObj& document, CKLString& message) {
    const CMyJsonObj* accessors = MemberObject(document, "accessors");
    if (!accessors) return true;
    const CMyJsonObj* views = MemberObject(document, "bufferViews");
    for (int i = 0; i < accessors->ValueCount(); ++i) {
        const CMyJsonObj* accessor = accessors->ItemObj(i);
        if (!accessor) continue;
        CMyJsonValue* viewId = nullptr;
        if (!accessor->Value("bufferView", viewId) || !viewId || !viewId->IsStr()) continue;
        CMyJsonValue* typeName = nullptr;
        const int32_t type = accessor->Value("type", typeName) && typeName && typeName->IsStr()
                                 ? AccessorTypeCode(typeName->ValueStr())
                                 : -1;
        double componentType = 0, count = 0;
        const uint64_t componentBytes =
            MemberDouble(*accessor, "componentType", componentType) ? ComponentBytes(componentType) : 0;
        // Only elements whose size is known can be measured; no element is inside anything.
        if (type < 0 || componentBytes == 0 || !MemberDouble(*accessor, "count", count) || !(count >= 1)) continue;
        const char* id = accessors->ItemKey(i);
        const uint64_t elementSize = static_cast<uint64_t>(ComponentsOfType(type)) * componentBytes;

        double accessorOffset = 0;
        if (!MemberDouble(*accessor, "byteOffset", accessorOffset) || !IsByteCount(accessorOffset)) {
            message.Format(kMsgAccessorRangeInvalid, id, "byteOffset");
            return false;
        }
        // A view without both numbers holds no bytes of the body, so nothing lies inside it.
        const CMyJsonObj* view = EntryIn(views, viewId->ValueStr());
        double viewLength = 0, viewOffset = 0;
        if (!MemberDouble(view, "byteLength", viewLength) || !MemberDouble(view, "byteOffset", viewOffset)) {
            message.Format(kMsgAccessorOutOfBufferView, id, viewId->ValueStr());
            return false;
        }
        // The stride the output declares: the view's, which the accessor receives later
        // (CopyByteStrideToAccessors), else one the accessor carries itself.
        double declared = 0;
        const bool strided = MemberDouble(*view, "byteStride", declared) || MemberDouble(*accessor, "byteStride", declared);
        uint64_t stride = elementSize;
        if (strided) {
            const bool fits = IsByteCount(declared) && declared >= static_cast<double>(elementSize) && declared <= 255;
            if (declared != 0 && !fits) {
                message.Format(kMsgAccessorRangeInvalid, id, "byteStride");
                return false;
            }
            if (declared != 0) stride = static_cast<uint64_t>(declared);
        }
        // Below 2^31 each, so the end fits easily in 64 bits.
        const uint64_t offset = static_cast<uint64_t>(TruncateToInt32(accessorOffset));
        const uint64_t elements = static_cast<uint64_t>(TruncateToInt32(count));
        const uint64_t end = offset + (elements - 1) * stride + elementSize;
        if (end > static_cast<uint64_t>(TruncateToInt32(viewLength))) {
            message.Format(kMsgAccessorOutOfBufferView, id, viewId->ValueStr());
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckBufferViewBounds(const CMyJsonObj& document, const BinaryBody& body, CKLString& message) {
    const CMyJsonObj* views = MemberObject(document, "bufferViews");
    if (!views) return true;
    for (int i = 0; i < views->ValueCount(); ++i) {
        const CMyJsonObj* view = views->ItemObj(i);
        if (!view) continue;
        double offsetValue = 0, lengthValue = 0;
        // Only views with both numbers describe bytes of the body; the others are nobody's.
        if (!MemberDouble(*view, "byteOffset", offsetValue) || !MemberDouble(*view, "byteLength", lengthValue)) continue;
        const char* id = views->ItemKey(i);
        if (!IsByteCount(offsetValue)) {
            message.Format(kMsgBufferViewRangeInvalid, id, "byteOffset");
            return false;
        }
        if (!IsByteCount(lengthValue)) {
            message.Format(kMsgBufferViewRangeInvalid, id, "byteLength");
            return false;
        }
        const int32_t offset = TruncateToInt32(offsetValue);
        const int32_t length = TruncateToInt32(lengthValue);
        const uint64_t start = static_cast<uint64_t>(offset);
        if (start > body.m_nLength || static_cast<uint64_t>(length) > body.m_nLength - start) {
            message.Format(kMsgBufferViewOutOfBody, id, offset, length, static_cast<unsigned long long>(body.m_nLength));
            return false;
        }
    }
    return CheckAccessorsInsideViews(document, message);
}

namespace {

// Appends `length` bytes at `data` (zeros when null) to the pieces, joined with the last
// piece when they continue it: views laid in their old order mostly do.
void AddPiece(LaidOutBody& laid, const unsigned char* data, uint64_t length, int block) {
    if (length == 0) return;
    if (!laid.m_pieces.empty() && block < 0) {
        BodyPiece& last = laid.m_pieces.back();
        const bool zeros = !data && !last.m_pData;
        const bool continues = data && last.m_pData && last.m_nBlock < 0 && last.m_pData + last.m_nLength == data;
        if (zeros || continues) {
            last.m_nLength += length;
            laid.m_nLength += length;
            return;
        }
    }
    laid.m_pieces.push_back(BodyPiece{data, length, block});
    laid.m_nLength += length;
}

}  // namespace

bool LayOutBinaryBody(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, LaidOutBody& laid,
                      CKLString& message) {
    CMyJsonObj* views = MemberObject(document, "bufferViews");
    if (!views) return true;
    const unsigned char* oldBody = source.m_pData;
    const uint64_t oldLength = source.m_nLength;

    // Lay everything out first and touch the document and the caller's body only once the
    // new length is known to fit its unsigned 32-bit count.
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<size_t>(views->ValueCount()) + static_cast<size_t>(list.Count()));
    uint64_t total = 0;
    for (int i = 0; i < views->ValueCount(); ++i) {
        CMyJsonObj* view = views->ItemObj(i);
        if (!view) continue;
        int32_t offset = 0, length = 0;
        if (!MemberInt(*view, "byteOffset", offset) || !MemberInt(*view, "byteLength", length)) continue;
        Piece piece{view, nullptr, 0, 0, false, nullptr};
        // CheckBufferViewBounds has refused such views before any step ran; should one still
        // reach outside the old body, its bytes are not read: it keeps a place of zero bytes
        // and says so with "byteLength" 0, so the document never claims bytes it does not have.
        const uint64_t start = static_cast<uint64_t>(offset);
        const bool inside = offset >= 0 && length >= 0 && start <= oldLength &&
                            static_cast<uint64_t>(length) <= oldLength - start && (length == 0 || oldBody);
        if (inside) {
            piece.source = length > 0 ? oldBody + start : nullptr;
            piece.length = static_cast<uint64_t>(length);
        } else {
            piece.keptAsEmpty = true;
        }
        total = RoundUpTo4(total);
        piece.offset = total;
        total += piece.length;
        pieces.push_back(piece);
    }
    for (int i = 0; i < list.Count(); ++i) {
        AppendedData* record = list.At(i);
        // A record whose view the document no longer holds under its identifier describes
        // bytes nobody can reach; writing through its stale pointer would touch freed memory.
        CMyJsonObj* view = EntryIn(views, record->m_strBufferViewId);
        if (!view || view != record->m_pBufferView) continue;
        Piece piece{view, record->m_pData, 0, 0, false, record};
        piece.length = record->m_nLength > 0 ? static_cast<uint64_t>(record->m_nLength) : 0;
        total = RoundUpTo4(total);
        piece.offset = total;
        total += piece.length;
        pieces.push_back(piece);
    }
    if (total > 0xFFFFFFFFull) {
        message.Format(kMsgBinaryBodyTooLarge, static_cast<unsigned long long>(total));
        return false;
    }

    LaidOutBody result;
    result.m_pieces.reserve(pieces.size() * 2);
    result.m_blocks.reserve(static_cast<size_t>(list.Count()));
    for (const Piece& piece : pieces) {
        AddPiece(result, nullptr, piece.offset - result.m_nLength, -1);
        if (piece.record && piece.record->m_pData && piece.length > 0) {
            // The block moves into the result: its record stays in the list without bytes.
            result.m_blocks.emplace_back(piece.record->m_pData);
            piece.record->m_pData = nullptr;
            piece.record->m_nLength = 0;
            AddPiece(result, piece.source, piece.length, static_cast<int>(result.m_blocks.size() - 1));
        } else {
            if (piece.record) ReleaseBlock(*piece.record);
            AddPiece(result, piece.source, piece.length, -1);
        }
    }

    for (const Piece& piece : pieces) {
        // Plain number members: no value object is made for them.
        piece.view->AddItem("byteOffset", static_cast<int64_t>(piece.offset));
        if (piece.keptAsEmpty) piece.view->AddItem("byteLength", 0);
        // Every producer writes its block tightly packed; a stride cloned from a source view
        // would misdescribe it.
        if (piece.record && !piece.record->m_bKeepByteStride) piece.view->DelItem("byteStride");
    }
    document.SetItem("buffers\\binary_glTF\\byteLength", new CMyJsonValue(static_cast<int64_t>(total)), false, false);
    result.m_bLaid = true;
    laid = std::move(result);
    return true;
}

void AssembleBody(LaidOutBody& laid, RebuiltBody& rebuilt) {
    if (!laid.m_bLaid) return;
    std::unique_ptr<unsigned char[]> ownedBody(new unsigned char[static_cast<size_t>(laid.m_nLength)]);
    unsigned char* newBody = ownedBody.get();
    // The new body of a huge model is hundreds of megabytes of fresh memory, all written
    // once below.
    AdviseLargePages(newBody, static_cast<size_t>(laid.m_nLength));
    uint64_t position = 0;
    for (const BodyPiece& piece : laid.m_pieces) {
        if (piece.m_pData) {
            std::memcpy(newBody + position, piece.m_pData, static_cast<size_t>(piece.m_nLength));
        } else {
            std::memset(newBody + position, 0, static_cast<size_t>(piece.m_nLength));
        }
        position += piece.m_nLength;
        // Freed at once, the block's pages can serve the rest of the new body: the appended
        // data and the new body together would hold the converted bytes twice.
        if (piece.m_nBlock >= 0) laid.m_blocks[static_cast<size_t>(piece.m_nBlock)].reset();
    }
    rebuilt.m_pData = std::move(ownedBody);
    rebuilt.m_nLength = laid.m_nLength;
    laid = LaidOutBody();
}

bool RebuildBinaryBody(CMyJsonObj& document, const BinaryBody& source, AppendedDataList& list, RebuiltBody& rebuilt,
                       CKLString& message) {
    LaidOutBody laid;
    if (!LayOutBinaryBody(document, source, list, laid, message)) return false;
    AssembleBody(laid, rebuilt);
    return true;
}
