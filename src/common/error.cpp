#include "common/error.hpp"

#include <cstring>

namespace tovik {

std::string errnoReason(int err)
{
    // strerrordesc_np, unlike strerror, says "no description" with a null
    // pointer instead of inventing "Unknown error N".
    const char* description = strerrordesc_np(err);
    if (description == nullptr || *description == '\0')
        return "errno " + std::to_string(err);
    std::string reason = description;
    // Lower the initial as errors read mid-sentence, but keep abbreviations
    // ("RPC struct is bad", "RFS specific error") as they are: an opening word
    // with a second capital is one.
    size_t wordEnd = reason.find(' ');
    if (wordEnd == std::string::npos)
        wordEnd = reason.size();
    bool abbreviation = false;
    for (size_t i = 1; i < wordEnd; ++i)
        if (reason[i] >= 'A' && reason[i] <= 'Z')
            abbreviation = true;
    if (!abbreviation && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

std::string_view readableFunctionName(std::string_view signature)
{
    // The name ends at the parameter list: the first "(" outside template
    // brackets. It starts after the last space outside them, which ends the
    // return type (a return type like "std::pair<int, int>" has its spaces
    // inside brackets).
    int depth = 0;
    size_t begin = 0, end = signature.size();
    for (size_t i = 0; i < signature.size(); ++i) {
        // clang's spelling of gcc's "{anonymous}" is no parameter list.
        constexpr std::string_view anonymous = "(anonymous namespace)";
        if (signature.substr(i).starts_with(anonymous)) {
            i += anonymous.size() - 1;
            continue;
        }
        char c = signature[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0 && c == ' ')
            begin = i + 1;
        else if (depth == 0 && c == '(') {
            end = i;
            break;
        }
    }
    if (begin >= end)
        return signature;
    return signature.substr(begin, end - begin);
}

Error Error::fromErrno(std::string_view verb, std::string_view object, int err, std::source_location where)
{
    std::string text(verb);
    text += ' ';
    text += object;
    text += ": ";
    text += errnoReason(err);
    return Error{std::move(text), where, err};
}

Error Error::fromErrno(std::string_view what, int err, std::source_location where)
{
    std::string text(what);
    text += ": ";
    text += errnoReason(err);
    return Error{std::move(text), where, err};
}

} // namespace tovik
