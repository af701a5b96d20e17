/*
 * Runs CopyByteStrideToAccessors, which gives an accessor the numeric byteStride of the buffer
 * view it names, on documents whose views and accessors are dictionaries keyed by name. The tests
 * compare the whole document as compact text afterwards, so a wrong value, a changed member order
 * or an edit elsewhere shows up as well.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "binary/Binary.h"

namespace {

TEST(CopyByteStride, AccessorsTakeTheirViewsStride) {
    // Accessor b starts with byteStride 0, which the view's 24 replaces. No stride (w), an unknown
    // view (d), a stride written as a string (x), no bufferView (g) and a value that is no object
    // (h) all leave the accessor as it was.
    CMyJsonObj document;
    ASSERT_TRUE(testutil::LoadJson(document, R"({
        "bufferViews":{"v":{"byteOffset":0,"byteLength":48,"byteStride":24,"target":34962},"w":{"byteLength":4},
                       "x":{"byteStride":"16"},"y":{"byteStride":16.0}},
        "accessors":{"a":{"bufferView":"v","byteOffset":0},"b":{"bufferView":"v","byteOffset":12,"byteStride":0},
                     "c":{"bufferView":"w"},"d":{"bufferView":"missing"},"e":{"bufferView":"x"},
                     "f":{"bufferView":"y"},"g":{"count":1},"h":3}})"));
    CopyByteStrideToAccessors(document);
    EXPECT_EQ(document.CreateJson(false).Bytes(),
              R"({"bufferViews":{"v":{"byteOffset":0,"byteLength":48,"byteStride":24,"target":34962},"w":{"byteLength":4},)"
              R"("x":{"byteStride":"16"},"y":{"byteStride":16}},)"
              R"("accessors":{"a":{"bufferView":"v","byteOffset":0,"byteStride":24},)"
              R"("b":{"bufferView":"v","byteOffset":12,"byteStride":24},"c":{"bufferView":"w"},)"
              R"("d":{"bufferView":"missing"},"e":{"bufferView":"x"},"f":{"bufferView":"y","byteStride":16},)"
              R"("g":{"count":1},"h":3}})");
}

TEST(CopyByteStride, DocumentWithoutDictionariesIsLeftAlone) {
    CMyJsonObj document;
    // Both members are arrays here, so index 0 must not be taken for a dictionary key.
    ASSERT_TRUE(testutil::LoadJson(document, R"({"accessors":[{"bufferView":0}],"bufferViews":[{"byteStride":8}]})"));
    CopyByteStrideToAccessors(document);
    EXPECT_EQ(document.CreateJson(false).Bytes(), R"({"accessors":[{"bufferView":0}],"bufferViews":[{"byteStride":8}]})");
    CMyJsonObj empty;
    CopyByteStrideToAccessors(empty);
    EXPECT_EQ(empty.CreateJson(false).Bytes(), "{}");
}

TEST(CopyByteStride, OnlyTheLastViewIsStrided) {
    // The walk over the accessors is skipped when no view has a stride; a strided view at the
    // end of the dictionary must still be seen.
    CMyJsonObj document;
    // Accessor 1 keeps its own 4, because view a has no stride to put in its place.
    ASSERT_TRUE(testutil::LoadJson(document, R"({"bufferViews":{"a":{"byteLength":4},"b":{"byteLength":4},)"
                                             R"("c":{"byteStride":8}},)"
                                             R"("accessors":{"0":{"bufferView":"c"},"1":{"bufferView":"a","byteStride":4}}})"));
    CopyByteStrideToAccessors(document);
    EXPECT_EQ(document.CreateJson(false).Bytes(),
              R"({"bufferViews":{"a":{"byteLength":4},"b":{"byteLength":4},"c":{"byteStride":8}},)"
              R"("accessors":{"0":{"bufferView":"c","byteStride":8},"1":{"bufferView":"a","byteStride":4}}})");
}

}  // namespace
