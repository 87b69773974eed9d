/*
 * Names the library's numeric exception codes and turns a failed wand call into an error that
 * carries such a name. A name is put together from a severity and a kind, each looked up in its
 * own small table.
 */
#include "magick_error.hpp"

#include <string_view>

namespace tovik {

namespace {

struct Severity {
    int base;
    std::string_view prefix;
};

constexpr Severity severities[] = {{300, "WARNING_"}, {400, "ERROR_"}, {700, "FATAL_ERROR_"}};

struct Kind {
    int offset;
    std::string_view suffix;
};

constexpr Kind kinds[] = {
    {5, "TYPE"},           {10, "OPTION"},    {15, "DELEGATE"}, {20, "MISSING_DELEGATE"},
    {25, "CORRUPT_IMAGE"}, {30, "FILE_OPEN"}, {35, "BLOB"},     {40, "STREAM"},
    {45, "CACHE"},         {50, "CODER"},     {52, "FILTER"},   {55, "MODULE"},
    {60, "DRAW"},          {65, "IMAGE"},     {70, "WAND"},     {75, "RANDOM"},
    {80, "XSERVER"},       {85, "MONITOR"},   {90, "REGISTRY"}, {95, "CONFIGURE"},
    {99, "POLICY"},
};

} // namespace

std::string exceptionKindName(int code)
{
    switch (code) {
    case 0: return "EXCEPTION_UNDEFINED";
    case 300: return "EXCEPTION_WARNING";
    case 400: return "EXCEPTION_ERROR";
    case 700: return "EXCEPTION_FATAL_ERROR";
    }
    // 435 is 400 + 35, so "ERROR_" and "BLOB". Offsets stay below 100, so no code fits two
    // severities.
    for (const Severity& severity : severities)
        for (const Kind& kind : kinds)
            if (code == severity.base + kind.offset)
                return std::string(severity.prefix) + std::string(kind.suffix);
    return "UnknownError[" + std::to_string(code) + "]";
}

ErrorOr<void> checkMagick(MagickBooleanType result, MagickWand* wand, std::source_location where)
{
    if (result != MagickFalse)
        return {};
    ExceptionType kind = UndefinedException;
    char* description = MagickGetException(wand, &kind);
    // Copied first, because the library's buffer is released on the next line.
    std::string text = description ? description : "";
    MagickRelinquishMemory(description);
    if (kind == UndefinedException)
        return {};
    // An exception left pending could be reported again by a later failed call on the same wand.
    MagickClearException(wand);
    return std::unexpected(Error{exceptionKindName(kind) + ": " + text, where});
}

} // namespace tovik
