#include "overlay.hpp"

#include "drawing.hpp"
#include "font_choice.hpp"
#include "image_library.hpp"
#include "photograph.hpp"
#include "photograph_preparation.hpp"
#include "photograph_reading.hpp"
#include "picture.hpp"
#include "picture_key.hpp"
#include "settings.hpp"
#include "wallpaper_store.hpp"
#include "work_deadline.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tovik {

namespace {

// A render takes a few seconds at most on the slowest board; the boot
// service's start timeout of a minute stays well beyond this.
constexpr auto workTimeLimit = std::chrono::seconds(30);

} // namespace

ErrorOr<void> stampWallpaper(const BoardFacts& facts)
{
    // A board without a backgrounds folder has no desktop to show a
    // wallpaper: nothing to read, draw or write.
    const std::optional<WallpaperStore> store = TRY(WallpaperStore::open(outputPhotoFile));
    if (!store)
        return {};
    const Picture picture = pictureOf(facts);
    // Before the library may open it: a FIFO would hold it forever.
    std::optional<Photograph> photograph = TRY(examinePhotograph(inputPhoto));

    WorkDeadline deadline(workTimeLimit);
    ImageLibrary library = TRY(ImageLibrary::start(deadline));
    const FontChoice font = chooseFont(picture.font);

    // At almost every boot the facts are those of the boot before: then the
    // wallpaper already shows this very picture, and reading, drawing and
    // writing it again would only cost time and wear the flash. A picture
    // whose font the library alone would pick while drawing is drawn every
    // time.
    std::optional<Hash128> key;
    if (photograph && font.identity)
        key = pictureKey(picture, {photograph->hash, *font.identity, decodingCode(library, photograph, inputPhoto)});
    if (key && store->showsPicture(*key))
        return {};

    TRY(readPhotograph(library, std::move(photograph), inputPhoto));
    const PhotographSize size = TRY(preparePhotograph(library));
    deadline.during("draw", outputPhotoFile);
    TRY(drawPicture(library, fittedTo(picture, size.width, size.height), font.font));
    deadline.during("write", outputPhotoFile);
    LibraryBytes jpeg = TRY(encodeJPEG(library));
    return store->replace(jpeg.view(), key);
}

} // namespace tovik
