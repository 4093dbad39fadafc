// The scenes' own state (each scene's data block), for the scenes and tests.
#pragma once
#include "flex_box.h"
#include "flex_layout.h"
#include "label.h"
#include "overlap_fader.h"
#include "progress_bar.h"

struct UpdateExecutorInstallScene {
    FlexLayout* front_layout;
    Label* front_percent_label;
    OverlapFader* front_fader;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
};

struct UpdateExecutorFailureScene {
    FlexBox* front_box;
    FlexBox* back_box;
    Label* back_detail_label;
};

// Success and restart: the same boxes around a picture and a text.
struct UpdateExecutorEndScene {
    FlexBox* front_box;
    FlexBox* back_box;
};
struct UpdateExecutorSuccessScene : UpdateExecutorEndScene {};
struct UpdateExecutorRebootScene : UpdateExecutorEndScene {};
