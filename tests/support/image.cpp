/*
 * Reads pictures into plain RGB bytes, makes test photos and collects metadata through the
 * MagickWand API, and draws a reference picture by running ImageMagick's command line as a child
 * process. Each function that makes a wand destroys it before returning, or hands it to fail,
 * which destroys it and throws, so no wand is shared between calls. startImageLibrary has to run
 * before the functions that use a wand, and stopImageLibrary after the last of them.
 */
#include "image.hpp"

#include "drawing/magick_api.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

// POSIX leaves it to the program to declare this; it hands the child the test's own environment.
extern char** environ;

namespace tovik::test {

namespace {

// Takes over the wand: the message is copied into text before both the library's string and the
// wand are released, so a caller must not touch the wand afterwards.
[[noreturn]] void fail(MagickWand* wand, const std::string& what)
{
    ExceptionType kind;
    char* description = MagickGetException(wand, &kind);
    std::string text = what + ": " + (description ? description : "");
    MagickRelinquishMemory(description);
    DestroyMagickWand(wand);
    throw std::runtime_error(text);
}

} // namespace

void startImageLibrary() { MagickWandGenesis(); }
void stopImageLibrary() { MagickWandTerminus(); }

Pixels readPixels(const std::filesystem::path& image)
{
    MagickWand* wand = NewMagickWand();
    if (!MagickReadImage(wand, image.c_str()))
        fail(wand, "read " + image.string());
    Pixels pixels;
    pixels.width = MagickGetImageWidth(wand);
    pixels.height = MagickGetImageHeight(wand);
    // Three bytes a pixel, as "RGB" with CharPixel writes them: a 4x2 picture takes 24. The export
    // writes straight into this buffer, so it must have its full size first.
    pixels.rgb.resize(pixels.width * pixels.height * 3);
    if (!MagickExportImagePixels(wand, 0, 0, pixels.width, pixels.height, "RGB", CharPixel, pixels.rgb.data()))
        fail(wand, "export " + image.string());
    DestroyMagickWand(wand);
    return pixels;
}

namespace {

// `text` as the command line's "-annotate" draws it, its escapes escaped.
std::string literally(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        // The extra character is added here and the character itself by the else below, so "5%"
        // becomes "5%%", while "a&b" becomes "a&amp;b".
        if (c == '%' || c == '\\')
            escaped += c;
        if (c == '&')
            escaped += "&amp;";
        else
            escaped += c;
    }
    return escaped;
}

// What ImageMagick estimates a JPEG photo's quality to be, from its
// tables; 0 for another format.
size_t jpegQuality(const std::filesystem::path& photo)
{
    MagickWand* wand = NewMagickWand();
    // Pinging reads the picture's attributes without decoding its pixels, which is enough here.
    if (!MagickPingImage(wand, photo.c_str()))
        fail(wand, "ping " + photo.string());
    char* format = MagickGetImageFormat(wand);
    const size_t quality = std::string(format ? format : "") == "JPEG" ? MagickGetImageCompressionQuality(wand) : 0;
    MagickRelinquishMemory(format);
    DestroyMagickWand(wand);
    return quality;
}

} // namespace

void renderWithCommandLine(const std::filesystem::path& photo, const Lines* lines, const std::filesystem::path& output,
                           const std::string& font)
{
    const std::string program = TOVIK_DRAW_COMMAND;
    std::vector<std::string> words = {program, photo.string()};
    if (lines) {
        words.insert(words.end(), {"-font", font, "-pointsize", "16", "-fill", "#CBC4E3"});
        for (size_t i = 0; i < lines->size(); ++i) {
            // A fill colour holds for the annotations after it, so one switch before the last line
            // is enough.
            if (i == 5)
                words.insert(words.end(), {"-fill", "#55C01A"});
            // Lines are 26 pixels apart: the first is at y 200, the sixth at 200 + 26 * 5 = 330.
            words.insert(words.end(), {"-annotate", "+1470+" + std::to_string(200 + 26 * i), literally((*lines)[i])});
        }
    }
    // A PNG counts as 0 and a JPEG of quality 80 stays below the floor, so both give 92; a JPEG of
    // 95 keeps 95.
    const size_t quality = std::max<size_t>(92, jpegQuality(photo));
    words.insert(words.end(), {"-sampling-factor", "1x1", "-quality", std::to_string(quality)});
    words.push_back("jpeg:" + output.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must not change from here until the child
    // has been spawned.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status;
    // The order matters: pid is set only by a successful spawn, and status only by a successful
    // wait. A child ended by a signal counts as a failure too.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " could not draw " + output.string());
}

void writePhoto(const std::filesystem::path& output, size_t width, size_t height, const std::string& format, bool cmyk)
{
    MagickWand* wand = NewMagickWand();
    std::string gradient = "gradient:#203050-#c08040";
    if (!MagickSetSize(wand, width, height) || !MagickReadImage(wand, gradient.c_str()))
        fail(wand, "make a " + std::to_string(width) + "x" + std::to_string(height) + " photo");
    if (cmyk && !MagickTransformImageColorspace(wand, CMYKColorspace))
        fail(wand, "make a CMYK photo");
    std::string target = format + ":" + output.string();
    if (!MagickWriteImage(wand, target.c_str()))
        fail(wand, "write " + output.string());
    DestroyMagickWand(wand);
}

Metadata readMetadata(const std::filesystem::path& image)
{
    MagickWand* wand = NewMagickWand();
    if (!MagickReadImage(wand, image.c_str()))
        fail(wand, "read " + image.string());
    Metadata metadata;
    size_t count = 0;
    char** names = MagickGetImageProfiles(wand, "*", &count);
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        unsigned char* bytes = MagickGetImageProfile(wand, names[i], &length);
        // Built with its length, because a profile is binary and may contain zero bytes.
        metadata.profiles[names[i]] = std::string(reinterpret_cast<const char*>(bytes), length);
        MagickRelinquishMemory(bytes);
        MagickRelinquishMemory(names[i]);
    }
    // The names were released one by one in the loop; the array that held them is an allocation of
    // its own.
    MagickRelinquishMemory(names);
    if (char* comment = MagickGetImageProperty(wand, "comment")) {
        metadata.comment = comment;
        MagickRelinquishMemory(comment);
    }
    DestroyMagickWand(wand);
    return metadata;
}

} // namespace tovik::test
