// The library's GBK messages in UTF-8, for tools and callers that show them.
#ifndef GLTF2TO1_MESSAGES_TEXTENCODING_H
#define GLTF2TO1_MESSAGES_TEXTENCODING_H

#include <string>

// The GBK text `gbk` in UTF-8. ASCII passes through unchanged. When the conversion is not
// available or the bytes are not valid GBK, returns them as they are, so a message is never
// lost.
std::string GbkToUtf8(const std::string& gbk);

#endif
