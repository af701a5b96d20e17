// "data:" URIs as glTF carries them: a media type and base64 text after the comma.
#ifndef GLTF2TO1_CLI_DATAURI_H
#define GLTF2TO1_CLI_DATAURI_H

#include <cstddef>
#include <string>
#include <vector>

// True when `uri` starts with the scheme "data:" (the scheme compared ignoring letter case).
bool IsDataUri(const std::string& uri);

// Decodes standard base64 (RFC 4648 alphabet with "+" and "/") strictly: the length is a
// multiple of 4, every character is of the alphabet, "=" appears only as the one or two last
// characters, and the bits that padding leaves over are zero. No white space is accepted.
// False, with an English `error` naming the first offending position and `bytes` untouched,
// otherwise.
bool DecodeBase64(const char* text, size_t length, std::vector<unsigned char>& bytes, std::string& error);

// Decodes "data:[media type][;parameters];base64,TEXT". `mediaType` receives the media type
// without its parameters ("" when the URI names none). False, with `error` set and the
// outputs untouched, when the URI has no comma, is not base64-encoded, or the text is not
// strict base64 (see DecodeBase64).
bool DecodeDataUri(const std::string& uri, std::string& mediaType, std::vector<unsigned char>& bytes,
                   std::string& error);

#endif
