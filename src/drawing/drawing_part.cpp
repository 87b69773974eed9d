// The drawing part's entry point: its table and its interface version, the
// symbols the program looks up in it. See drawing_interface.hpp.
#include "drawing/drawing_interface.hpp"

#include "common/dependency_record.hpp"
#include "common/limits.hpp"
#include "common/report.hpp"
#include "common/settings.hpp"
#include "drawing/drawing.hpp"
#include "drawing/drawing_record.hpp"
#include "drawing/font_choice.hpp"
#include "drawing/image_library.hpp"
#include "drawing/photograph_preparation.hpp"
#include "drawing/photograph_reading.hpp"
#include "drawing/work_deadline.hpp"

#include <cerrno>
#include <exception>
#include <new>

namespace tovik {

namespace {

ErrorOr<Drawing> draw(const Picture& picture, std::optional<Photograph> photograph)
{
    WorkDeadline deadline(libraryWorkLimit);
    // As the next boot will see it: the library's start adds the installed
    // type map's folder to its configuration path, in this process alone.
    const std::string environment = steeringEnvironment();
    ImageLibrary library = TRY(ImageLibrary::start(deadline));
    const FontConfiguration fonts;
    const FontChoice font = chooseFont(picture.font);
    TRY(readPhotograph(library, std::move(photograph), inputPhoto));
    const size_t quality = wallpaperQuality(library);
    const PhotographSize prepared = TRY(preparePhotograph(library));
    const PhotographSize size = TRY(enlargeToDesign(library, prepared));
    deadline.during("draw", outputPhotoFile);
    TRY(drawPicture(library, fittedTo(picture, size.width, size.height), font.font));
    deadline.during("write", outputPhotoFile);
    LibraryBytes jpeg = TRY(encodeJPEG(library, quality));
    // Once drawn, every object the drawing needed is loaded and every file
    // it consulted read. A picture whose face the library alone would pick
    // while drawing is drawn every time: nothing to record.
    return Drawing{std::string(jpeg.view()), font.identity ? drawingRecord(font, environment, fonts) : std::string()};
}

// The program has a C++ runtime of its own, linked in (see CMakeLists.txt),
// and this part uses the system's: an exception of this one's is not the
// program's to catch, nor would its terminate handler run here. Nothing
// thrown leaves the part; it comes back as the error it stands for.
ErrorOr<Drawing> drawWithin(const Picture& picture, std::optional<Photograph> photograph)
{
    // Made up front: when memory has run out, there may be none left to say so.
    Error outOfMemory = Error::make(errnoReason(ENOMEM));
    std::set_terminate([] { endRunWithFailure(Error::make("terminate called")); });
    const LibraryOutputSilenced silenced;
    try {
        return draw(picture, std::move(photograph));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::move(outOfMemory));
    } catch (const std::exception& exception) {
        return std::unexpected(Error::make(exception.what()));
    } catch (...) {
        return std::unexpected(Error::make("unknown exception"));
    }
}

} // namespace

} // namespace tovik

// The program finds these by name (drawingInterfaceSymbol,
// drawingPartSymbol); nothing else of the drawing part is visible to it.
extern "C" {
[[gnu::visibility("default")]] extern const char tovikDrawingInterface[];
const char tovikDrawingInterface[] = TOVIK_DRAWING_INTERFACE;
[[gnu::visibility("default")]] extern const tovik::DrawingPart tovikDrawingPart;
const tovik::DrawingPart tovikDrawingPart = {tovik::drawWithin};
}
