/*
 * Maps the public options onto the pipeline's ModelConversion, runs ConvertModel once and moves
 * its output into the result. A refusal returns early with m_bOk still false, leaving any
 * collected warnings behind in the local model.
 */
#include "gltf2to1/Convert.h"

#include <exception>
#include <new>

#include "tiles/Tiles.h"

namespace gltf2to1 {

ConvertResult Convert(const unsigned char* bytes, size_t length, const ConvertOptions& options,
                      const ResourceResolver& resolver) {
    ConvertResult result;
    try {
        ModelConversion conversion;
        conversion.m_strPrefix = options.m_strPrefix;
        conversion.m_output = options.m_output == Container::B3dm ? OutputContainer::B3dm : OutputContainer::Glb;
        // With both switches false this is true; only m_bKeepExternalImages set alone makes it
        // false.
        conversion.m_bEmbedImages = options.m_bEmbedImages || !options.m_bKeepExternalImages;
        conversion.m_bAcceptValidGltf2 = options.m_bAcceptValidGltf2;
        conversion.m_bLitShading = options.m_shading == Shading::Lit;
        ConvertedModel converted;
        // Calling an empty std::function throws, so a null resolver gets a substitute reader.
        const ResourceReader reader = resolver ? ResourceReader(resolver) : NoResourceReader();
        if (!ConvertModel(bytes, length, reader, conversion, converted, result.m_strMessage)) return result;
        result.m_bytes = std::move(converted.m_bytes);
        result.m_warnings = std::move(converted.m_warnings);
        result.m_bOk = true;
    } catch (const std::bad_alloc&) {
        // Discards anything stored before the throw, so the failure carries just its message.
        result = ConvertResult();
        result.m_strMessage = "out of memory";
    } catch (const std::exception& failure) {
        result = ConvertResult();
        result.m_strMessage = std::string("unexpected error: ") + failure.what();
    }
    return result;
}

}  // namespace gltf2to1
