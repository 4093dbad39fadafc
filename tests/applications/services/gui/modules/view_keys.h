// Key events as the GUI hands them to a view.
#pragma once
#include "input.h"

inline InputEvent view_key(InputKey key, InputType type = InputTypeShort) {
    return InputEvent{.key = key, .type = type, .sequence_source = 0, .sequence_number = 1};
}
