// The drawing part's entry point: the one symbol the program looks up in
// it. See drawing_part.hpp.
#include "drawing_part.hpp"

#include "dependency_record.hpp"
#include "drawing.hpp"
#include "drawing_record.hpp"
#include "font_choice.hpp"
#include "image_library.hpp"
#include "photograph_preparation.hpp"
#include "photograph_reading.hpp"
#include "settings.hpp"
#include "work_deadline.hpp"

#include <chrono>

namespace tovik {

namespace {

// A render takes a few seconds at most on the slowest board; the boot
// service's start timeout of a minute stays well beyond this.
constexpr auto workTimeLimit = std::chrono::seconds(30);

ErrorOr<Drawing> draw(const Picture& picture, std::optional<Photograph> photograph)
{
    WorkDeadline deadline(workTimeLimit);
    // As the next boot will see it: the library's start adds the installed
    // type map's folder to its configuration path, in this process alone.
    const std::string environment = steeringEnvironment();
    ImageLibrary library = TRY(ImageLibrary::start(deadline));
    const FontConfiguration fonts;
    const FontChoice font = chooseFont(picture.font);
    TRY(readPhotograph(library, std::move(photograph), inputPhoto));
    const PhotographSize size = TRY(preparePhotograph(library));
    deadline.during("draw", outputPhotoFile);
    TRY(drawPicture(library, fittedTo(picture, size.width, size.height), font.font));
    deadline.during("write", outputPhotoFile);
    LibraryBytes jpeg = TRY(encodeJPEG(library));
    // Once drawn, every object the drawing needed is loaded and every file
    // it consulted read. A picture whose face the library alone would pick
    // while drawing is drawn every time: nothing to record.
    return Drawing{std::string(jpeg.view()), font.identity ? drawingRecord(font, environment, fonts) : std::string()};
}

} // namespace

} // namespace tovik

// The program finds this by name (drawingPartSymbol); nothing else of the
// drawing part is visible to it.
extern "C" {
[[gnu::visibility("default")]] extern const tovik::DrawingPart tovikDrawingPart;
const tovik::DrawingPart tovikDrawingPart = {tovik::draw};
}
