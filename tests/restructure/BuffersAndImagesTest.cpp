/*
 * Checks the steps that turn buffers and images into their KHR_binary_glTF form, and the step that
 * writes out missing byte offsets. Each step has its own fixture and table, and every fixture
 * hands its row to RunStepCase. Buffers and images can fail, so their tables also pin the message
 * and the state a failure leaves behind. A null expected document means that the input must come
 * out unchanged.
 */
#include <gtest/gtest.h>

#include "StepCase.h"
#include "messages/Messages.h"
#include "restructure/Restructure.h"

namespace {

class BuffersTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(BuffersTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// The function already has the signature of a Step, so it needs no Always wrapper. Keep it above
// the table: both are initialised in order of definition, and the rows copy this object.
const Step kBuffers = ConvertBuffers;

// The views are rewritten before "buffers" is examined, and a failure does not undo that: in
// BuffersAbsent and NoBuffer view "0" already names "binary_glTF" although the step fails.
// TwoBuffers comes out unchanged only because its bufferViews is empty. Members already in the
// buffer are replaced in place, and missing ones are appended with type before uri. A view without
// "buffer" gains one, and an entry that is not an object, such as 5, is passed over.
const StepCase kBuffersCases[] = {
    {"SingleBufferBecomesBinaryGltf", kBuffers,
     R"({"bufferViews":{"0":{"buffer":0,"byteLength":12}},"buffers":[{"byteLength":1024}],"nodes":[]})",
     R"({"bufferViews":{"0":{"buffer":"binary_glTF","byteLength":12}},"buffers":{"binary_glTF":{"byteLength":1024,"type":"arraybuffer","uri":"data:,"}},"nodes":[]})",
     ""},
    {"UriAndTypeReplacedInPlace", kBuffers,
     R"({"bufferViews":{},"buffers":[{"uri":"model.bin","byteLength":8,"type":"x","name":"b"}]})",
     R"({"bufferViews":{},"buffers":{"binary_glTF":{"uri":"data:,","byteLength":8,"type":"arraybuffer","name":"b"}}})",
     ""},
    {"EveryViewNamesTheBuffer", kBuffers,
     R"({"bufferViews":{"0":{"byteLength":4},"1":5,"2":{"buffer":3,"byteOffset":4}},"buffers":[{}]})",
     R"({"bufferViews":{"0":{"byteLength":4,"buffer":"binary_glTF"},"1":5,"2":{"buffer":"binary_glTF","byteOffset":4}},"buffers":{"binary_glTF":{"type":"arraybuffer","uri":"data:,"}}})",
     ""},
    {"BufferViewsAbsent", kBuffers, R"({"buffers":[{}]})", nullptr, kMsgBufferViewsMissing},
    {"BufferViewsStillAnArray", kBuffers, R"({"bufferViews":[{"buffer":0}],"buffers":[{}]})", nullptr,
     kMsgBufferViewsMissing},
    {"BuffersAbsent", kBuffers, R"({"bufferViews":{"0":{"buffer":0}}})",
     R"({"bufferViews":{"0":{"buffer":"binary_glTF"}}})", kMsgBuffersMissing},
    {"BuffersAnObject", kBuffers, R"({"bufferViews":{},"buffers":{"0":{}}})", nullptr, kMsgBuffersMissing},
    {"NoBuffer", kBuffers, R"({"bufferViews":{"0":{"buffer":0}},"buffers":[]})",
     R"({"bufferViews":{"0":{"buffer":"binary_glTF"}},"buffers":[]})", Formatted(kMsgBuffersCount, 0)},
    {"TwoBuffers", kBuffers, R"({"bufferViews":{},"buffers":[{},{}]})", nullptr, Formatted(kMsgBuffersCount, 2)},
    {"BufferNotAnObject", kBuffers, R"({"bufferViews":{"0":{"buffer":0}},"buffers":[1024]})",
     R"({"bufferViews":{"0":{"buffer":"binary_glTF"}},"buffers":[1024]})", kMsgBuffersNotObject},
};

INSTANTIATE_TEST_SUITE_P(Rows, BuffersTest, ::testing::ValuesIn(kBuffersCases), CaseName);

class DefaultByteOffsetsTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(DefaultByteOffsetsTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

// A view without an offset gets 0, but an accessor gets one only if it names a bufferView, so
// accessor "1" with just a count stays as it is. A member that exists is kept whatever its kind,
// even null or a string.
const StepCase kDefaultByteOffsetsCases[] = {
    {"MissingOffsetsBecomeZero", Always(AddDefaultByteOffsets),
     R"({"accessors":{"0":{"bufferView":"0","count":3},"1":{"count":2},"2":{"bufferView":"1","byteOffset":8},"3":7},"bufferViews":{"0":{"buffer":"binary_glTF","byteLength":12},"1":{"byteOffset":4,"byteLength":8},"2":5}})",
     R"({"accessors":{"0":{"bufferView":"0","count":3,"byteOffset":0},"1":{"count":2},"2":{"bufferView":"1","byteOffset":8},"3":7},"bufferViews":{"0":{"buffer":"binary_glTF","byteLength":12,"byteOffset":0},"1":{"byteOffset":4,"byteLength":8},"2":5}})",
     ""},
    {"OffsetOfAnyKindIsKept", Always(AddDefaultByteOffsets),
     R"({"bufferViews":{"0":{"byteOffset":"4"},"1":{"byteOffset":null}}})", nullptr, ""},
    {"NothingToDo", Always(AddDefaultByteOffsets), R"({"asset":{}})", nullptr, ""},
    {"ArraysAreNotDictionaries", Always(AddDefaultByteOffsets),
     R"({"accessors":[{"bufferView":0}],"bufferViews":[{"byteLength":4}]})", nullptr, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, DefaultByteOffsetsTest, ::testing::ValuesIn(kDefaultByteOffsetsCases), CaseName);

class ImagesTest : public ::testing::TestWithParam<StepCase> {};
TEST_P(ImagesTest, LeavesExpectedDocument) { RunStepCase(GetParam()); }

const Step kImages = ConvertImages;

// A numeric bufferView is what sends an image under the extension, and then all its members move
// along in order. The number is cut to a whole identifier, 2.5 to "2", and 1e300 is held at
// "2147483647". A string bufferView leaves the image where it was. In SecondImageANumber the valid
// first image is not converted either, so a failure here leaves the document untouched.
const StepCase kImagesCases[] = {
    {"BodyImageMovesUnderExtension", kImages,
     R"({"images":[{"bufferView":3,"mimeType":"image/jpeg"},{"uri":"a.png"}],"textures":[]})",
     R"({"images":{"0":{"extensions":{"KHR_binary_glTF":{"bufferView":"3","mimeType":"image/jpeg"}}},"1":{"uri":"a.png"}},"textures":[]})",
     ""},
    {"ExtensionKeepsEveryMemberInOrder", kImages,
     R"({"images":[{"name":"n","bufferView":2.5,"mimeType":"image/png","extras":{"k":[1]}}]})",
     R"({"images":{"0":{"extensions":{"KHR_binary_glTF":{"name":"n","bufferView":"2","mimeType":"image/png","extras":{"k":[1]}}}}}})",
     ""},
    {"StringViewCopiedUnchanged", kImages, R"({"images":[{"bufferView":"3","mimeType":"image/png"}]})",
     R"({"images":{"0":{"bufferView":"3","mimeType":"image/png"}}})", ""},
    {"HugeViewSaturates", kImages, R"({"images":[{"bufferView":1e300}]})",
     R"({"images":{"0":{"extensions":{"KHR_binary_glTF":{"bufferView":"2147483647"}}}}})", ""},
    {"EmptyArray", kImages, R"({"a":1,"images":[],"b":2})", R"({"a":1,"images":{},"b":2})", ""},
    {"ImagesAbsent", kImages, R"({"textures":[]})", nullptr, kMsgImagesMissing},
    {"ImagesAnObject", kImages, R"({"images":{"0":{"uri":"a.png"}}})", nullptr, kMsgImagesMissing},
    {"SecondImageANumber", kImages, R"({"images":[{"bufferView":0},7]})", nullptr, kMsgImagesNotObjectArray},
};

INSTANTIATE_TEST_SUITE_P(Rows, ImagesTest, ::testing::ValuesIn(kImagesCases), CaseName);

}  // namespace
