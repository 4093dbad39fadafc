// A card image, made by sdimage, with an update staged on it by updpkg: a
// main firmware of 64 KiB at the start of the flash and a radio stack of
// 24 KiB for the co-processor. The image boots into the worker's stages
// instead of failing at once on a card with no package: on the models the
// flash stages end near 0.9 s of device time, the radio stack's install
// runs from about 1.5 s to 6.6 s, and the device restarts at about 12 s.
// Runs that stop before 6 s stop in the middle of the update.
#pragma once
#include <string>

// Adds the update to an existing card image whose partition 2 is formatted.
// False with the failing command's output in `error`.
bool staged_card_add_update(const std::string& image, std::string* error);

// A fresh folder in the temp directory holding card.img with the update
// staged; removed with its contents when the object goes.
class StagedCard {
public:
    explicit StagedCard(const std::string& stem);
    ~StagedCard();
    StagedCard(const StagedCard&) = delete;
    StagedCard& operator=(const StagedCard&) = delete;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& image() const { return image_; }
    // " --card 'IMAGE'" for a yora-sim command line.
    std::string option() const { return " --card '" + image_ + "'"; }

private:
    std::string dir_, image_, error_;
};
