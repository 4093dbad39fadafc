// Places on a card image for sdimage: IMAGE:N/path parsed and mounted through
// our own filesystem layer, errors put in words, names read from the image
// checked, and two spellings of one object told apart from two objects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ff.h"

namespace sdimage {

// Ends the run with "sdimage: MSG" on stderr and status 1, first taking away
// what the run had half made (below).
[[noreturn]] void die(const std::string& msg);
// die(what + ": " + the layer's result in words) unless r is FR_OK.
void check(FRESULT r, const std::string& what);
// "sdimage: MSG" on stderr; the run goes on.
void note(const std::string& msg);
// The name die() and note() put before their message (default "sdimage").
void set_program_name(const char* name);
// The card file being written (`path` as the layer takes it), which die()
// closes, so its clusters stay recorded and the volume consistent, and then
// removes: a copy cut short leaves no truncated file. Null when none.
void set_writing(FIL* f, const std::string& path = "");
// A host file being made, which die() removes; empty when none.
void set_host_partial(const std::string& path);

// A location on the card: IMAGE:N/path, N being the partition (1 or 2).
struct CardPath {
    std::string image;
    int partition = 0;
    std::string path;  // "/..." inside the volume
    std::string drive() const { return std::to_string(partition - 1) + ":"; }
    std::string full() const { return drive() + path; }
    std::string shown() const { return image + ":" + std::to_string(partition) + path; }
};

// IMAGE:N or IMAGE:N/path, the path taken lexically ("//" is "/", "." and
// ".." are resolved, as the card has no links). A place that begins with
// "./" is on the card only when what stands before ":N" is an existing file,
// so "./name:2/x" names a host file when there is no image called "name".
bool card_parse(const std::string& s, CardPath* out);
CardPath card_need(const std::string& s);  // dies when `s` is not a card place

// Binds the image (one per run, whatever the spelling of its path) and mounts
// the partition, or dies saying why (missing file, image truncated, not a
// FAT/exFAT volume).
void card_open_image(const std::string& image);
FATFS* card_mount(const CardPath& c);

// True when `host_path` is the image file in use (by any name), which no
// copy may read or overwrite.
bool is_open_image(const std::string& host_path);

bool card_is_dir(const CardPath& c);
// The entries of a directory; dies on one whose name is not a plain name.
std::vector<std::string> card_names(const CardPath& c);

// The run's places are all on its one image: the partition decides.
bool same_volume(const CardPath& x, const CardPath& y);
// True when both name one file on the volume, whatever the spelling.
bool card_same_file(const CardPath& x, const CardPath& y);
// True when `target` is `dir` or lies below it.
bool card_inside(const CardPath& dir, const CardPath& target);

}  // namespace sdimage
