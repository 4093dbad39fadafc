// Pieces the four scenes build alike. Call under the GUI lock.
#pragma once
#include "flex_box.h"
#include "label.h"
#include "update_executor_i.h"

// The grey of the detail texts on the back display.
inline constexpr Color kUpdateExecutorDetailColor = {0x88, 0x88, 0x88, 0xFF};

// A label with its text and font.
Label* update_executor_label(Widget* parent, const char* text, const char* font_path);

// The front display's box of an icon and a text: a row, its children
// centred across it 2 pixels apart, at the container's left middle.
FlexBox* update_executor_front_box(Widget* container);

// The back display's column of an icon and texts, centred both ways in the
// container, its children `spacing` pixels apart.
FlexBox* update_executor_back_box(Widget* container, int32_t spacing);

// Success and restart scenes: the same boxes around a picture (an image
// file or an animation file) and one text on each display.
struct UpdateExecutorEndScene;
enum class UpdateExecutorPicture { Image, Animation };
void update_executor_end_scene_enter(UpdateExecutor* executor, UpdateExecutorEndScene* scene,
                                     UpdateExecutorPicture kind, const char* front_picture,
                                     const char* back_picture, const char* text);
void update_executor_end_scene_exit(UpdateExecutor* executor, UpdateExecutorEndScene* scene);
