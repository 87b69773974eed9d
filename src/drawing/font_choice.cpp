#include "drawing/font_choice.hpp"

#include "common/content_hash.hpp"
#include "common/limits.hpp"
#include "common/read_file.hpp"

#include "drawing/magick_api.hpp"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tovik {

namespace {

std::optional<std::string> fileContent(const char* path)
{
    struct stat st;
    auto file = openRegularFile(path, st);
    if (!file)
        return std::nullopt;
    auto hash = hashFile(file->get(), hashedFileCap, path);
    if (!hash)
        return std::nullopt;
    return std::string(path) + " " + hash->hex();
}

struct PolicyValueRelease {
    void operator()(char* value) const { DestroyString(value); }
};

// The type entry the library has for `fontName`, with its face's bytes.
std::optional<std::string> typeEntryIdentity(const TypeInfo& type)
{
    std::optional<std::string> glyphs = fileContent(type.glyphs);
    if (!glyphs)
        return std::nullopt;
    std::string identity = "type";
    for (const char* field : {type.name, type.metrics, type.encoding, type.family, type.foundry, type.format})
        identity += std::string("\n") + (field ? field : "");
    identity += "\n" + std::to_string(type.face) + " " + std::to_string(static_cast<int>(type.style)) + " " +
        std::to_string(static_cast<int>(type.stretch)) + " " + std::to_string(type.weight) + "\n" + *glyphs;
    // Type 1 faces take their metrics from a second file.
    if (type.metrics && *type.metrics) {
        std::optional<std::string> metrics = fileContent(type.metrics);
        identity += "\n" + (metrics ? *metrics : "no metrics");
    }
    return identity;
}

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

// The file of the face fontconfig matches for "Family-Style" (or a bare
// family), as a desktop's programs would get it.
std::optional<std::string> fontconfigMatch(const std::string& fontName)
{
    const size_t dash = fontName.rfind('-');
    const std::string family = fontName.substr(0, dash);
    std::unique_ptr<FcConfig, ConfigRelease> config(FcInitLoadConfigAndFonts());
    std::unique_ptr<FcPattern, PatternRelease> pattern(FcPatternCreate());
    if (!config || !pattern)
        return std::nullopt;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (dash != std::string::npos) {
        const std::string style = fontName.substr(dash + 1);
        FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    }
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, PatternRelease> match(FcFontMatch(config.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file));
}

} // namespace

FontChoice chooseFont(const std::string& fontName)
{
    // As the library's text rendering picks it: a file of that name first,
    // then the system's font policy, then the type entry.
    if (IsPathAccessible(fontName.c_str()) != MagickFalse)
        return {fontName, std::nullopt, {}};
    std::unique_ptr<char, PolicyValueRelease> policyFont(GetPolicyValue("system:font"));
    if (policyFont && IsPathAccessible(policyFont.get()) != MagickFalse) {
        std::optional<std::string> content = fileContent(policyFont.get());
        return {fontName, content ? std::optional("policy " + *content) : std::nullopt, {policyFont.get()}};
    }
    // An entry whose face is gone (its package removed) is no entry: the
    // library would draw a replacement.
    magick::Exception exception = magick::newException();
    if (const TypeInfo* type = GetTypeInfo(fontName.c_str(), exception.get()); type && type->glyphs)
        if (std::optional<std::string> identity = typeEntryIdentity(*type)) {
            std::vector<std::string> files = {type->glyphs};
            if (type->metrics && *type->metrics)
                files.emplace_back(type->metrics);
            return {fontName, identity, files};
        }
    std::optional<std::string> matched = fontconfigMatch(fontName);
    if (!matched)
        return {fontName, std::nullopt, {}};
    std::optional<std::string> content = fileContent(matched->c_str());
    return {*matched, content ? std::optional("fontconfig " + *content) : std::nullopt, {*matched}};
}

} // namespace tovik
