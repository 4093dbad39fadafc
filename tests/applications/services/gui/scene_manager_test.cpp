// The scene manager: the order of handler calls for every kind of
// transition, the stack each leaves, data blocks, events and misuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_run.h"
#include "scene_manager.h"

namespace {

// Also the first invalid id: scenes are 0 to 3, and the misuse cases pass 4 to step just past the
// end.
constexpr uint32_t kScenes = 4;

// Handlers of scene N write "enter(N)", "exit(N)" or "event(N)" into the
// context's log; scene 2 consumes events, the others do not.
struct Journal {
    // Handed to the manager as its context, which every handler gets back as a bare pointer; the
    // journal therefore has to outlive the manager.
    std::vector<std::string> calls;
};

// The scene number is a template argument so that each scene has its own function pointers. A
// handler called for the wrong scene then shows up by its number in the log.
template <int N>
void on_enter(void* context) {
    static_cast<Journal*>(context)->calls.push_back("enter(" + std::to_string(N) + ")");
}
template <int N>
void on_exit(void* context) {
    static_cast<Journal*>(context)->calls.push_back("exit(" + std::to_string(N) + ")");
}
template <int N>
bool on_event(const SceneManagerEvent* event, void* context) {
    // The text is scene, event type, event value. "event(1,0,7)" is custom event 7 reaching scene
    // 1; the cases below expect type 1 for back and 2 for tick, so renumbering the types changes
    // these strings.
    static_cast<Journal*>(context)->calls.push_back("event(" + std::to_string(N) + "," +
                                                    std::to_string(event->type) + "," +
                                                    std::to_string(event->event) + ")");
    return N == 2;
}

// The last member is the size of the scene's data block in bytes. Scenes 1 and 3 have size 0 and
// so get no block at all.
const Scene kScene0{on_enter<0>, on_exit<0>, on_event<0>, 16};
const Scene kScene1{on_enter<1>, on_exit<1>, on_event<1>, 0};
const Scene kScene2{on_enter<2>, on_exit<2>, on_event<2>, 4};
const Scene kScene3{on_enter<3>, on_exit<3>, on_event<3>, 0};
// The position in this array is the scene id, so the order of the entries must follow the scene
// numbers.
const SceneArray kSceneArray[kScenes] = {&kScene0, &kScene1, &kScene2, &kScene3};

using Step = std::function<bool(SceneManager*)>;

struct Transition {
    const char* name;
    // Listed bottom first, the opposite of `below`: a start of {0, 1} has 1 on top, and 0 is what
    // a walk down finds.
    std::vector<uint32_t> start;  // pushed with next_scenes before the step (not recorded)
    // Gives back the manager's own answer, or a fixed true for the calls that have none, such as
    // next and tick.
    Step step;
    bool result;
    std::vector<std::string> calls;
    uint32_t current;  // the top afterwards
    // What previous_scene walks through afterwards, down to the bottom.
    std::vector<uint32_t> below;
};

}  // namespace

// Only the top scene has been entered, so only the top is exited, however many entries go. In the
// search case the stack 0, 1, 0, 2, 3 loses 3 and 2; the log has exit(3) and enter(0) but nothing
// for 2, and 0 and 1 remain below.
TEST(SceneManager, EveryTransitionExitsTheOldTopThenEntersTheNew) {
    const Transition cases[] = {
        {"first next", {}, [](SceneManager* m) { scene_manager_next_scene(m, 1); return true; }, true,
         {"enter(1)"}, 1, {}},
        {"next from a scene", {0}, [](SceneManager* m) { scene_manager_next_scene(m, 2); return true; }, true,
         {"exit(0)", "enter(2)"}, 2, {0}},
        {"next of several enters only the last", {0},
         [](SceneManager* m) {
             // Scene 1 is put on the stack without being entered. Its enter handler runs only when
             // a later step back makes it the top.
             const uint32_t ids[] = {1, 3};
             scene_manager_next_scenes(m, ids, 2);
             return true;
         },
         true, {"exit(0)", "enter(3)"}, 3, {1, 0}},
        {"replace", {0, 1}, [](SceneManager* m) { return scene_manager_replace_current_scene(m, 3); }, true,
         {"exit(1)", "enter(3)"}, 3, {0}},
        {"replace with itself", {0, 1}, [](SceneManager* m) { return scene_manager_replace_current_scene(m, 1); },
         true, {"exit(1)", "enter(1)"}, 1, {0}},
        {"replace on an empty stack", {}, [](SceneManager* m) { return scene_manager_replace_current_scene(m, 1); },
         false, {}, SCENE_MANAGER_NO_SCENE, {}},
        {"previous", {0, 1, 2}, [](SceneManager* m) { return scene_manager_previous_scene(m); }, true,
         {"exit(2)", "enter(1)"}, 1, {0}},
        {"previous of the last scene", {3}, [](SceneManager* m) { return scene_manager_previous_scene(m); }, false,
         {}, 3, {}},
        {"search drops back to the nearest entry", {0, 1, 0, 2, 3},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 0); }, true,
         {"exit(3)", "enter(0)"}, 0, {1, 0}},
        {"search does not count the top", {0, 1},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 1); }, false, {}, 1,
         {0}},
        {"search for a scene not on the stack", {0, 1},
         [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, 3); }, false, {}, 1,
         {0}},
        {"back not consumed goes to the previous scene", {0, 1},
         [](SceneManager* m) { return scene_manager_handle_back_event(m); }, true,
         {"event(1,1,0)", "exit(1)", "enter(0)"}, 0, {}},
        {"back consumed stays", {0, 2}, [](SceneManager* m) { return scene_manager_handle_back_event(m); }, true,
         {"event(2,1,0)"}, 2, {0}},
        {"custom event reaches the top only", {0, 1},
         [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); }, false, {"event(1,0,7)"}, 1, {0}},
        {"custom event with no scene calls nothing", {},
         [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); }, false, {}, SCENE_MANAGER_NO_SCENE,
         {}},
        {"tick", {2}, [](SceneManager* m) { scene_manager_handle_tick_event(m); return true; }, true,
         {"event(2,2,0)"}, 2, {}},
    };
    device_run([&] {
        for(const Transition& c : cases) {
            Journal journal;
            SceneManager* m = scene_manager_alloc(kSceneArray, kScenes, &journal);
            // Allocation alone must not enter a scene; the stack starts empty.
            EXPECT_TRUE(journal.calls.empty()) << c.name;
            // An empty id list is fatal, as the misuse test shows, so a case with an empty stack
            // has to skip the call.
            if(!c.start.empty()) scene_manager_next_scenes(m, c.start.data(), c.start.size());
            // Drops what the setup logged, leaving the calls of the step alone to be compared.
            journal.calls.clear();
            EXPECT_EQ(c.step(m), c.result) << c.name;
            EXPECT_EQ(journal.calls, c.calls) << c.name;
            EXPECT_EQ(scene_manager_get_current_scene_id(m), c.current) << c.name;
            // SCENE_MANAGER_NO_SCENE is not an index into the array, so the empty stack needs its
            // own branch, where the scene pointer is null.
            if(c.current != SCENE_MANAGER_NO_SCENE) {
                EXPECT_EQ(scene_manager_get_current_scene(m), kSceneArray[c.current]) << c.name;
            } else {
                EXPECT_EQ(scene_manager_get_current_scene(m), nullptr) << c.name;
            }
            // This walk pops the stack and logs further handler calls, so it has to come after the
            // checks on the journal and the current scene.
            for(uint32_t id : c.below) {
                EXPECT_TRUE(scene_manager_has_previous_scene(m, id)) << c.name << " below: " << id;
                EXPECT_TRUE(scene_manager_previous_scene(m)) << c.name;
                EXPECT_EQ(scene_manager_get_current_scene_id(m), id) << c.name;
            }
            // At most one scene is left here. The refused call leaves it in place, so it is still
            // the current scene when the manager is freed.
            EXPECT_FALSE(scene_manager_previous_scene(m)) << c.name << ": more below than expected";
            // Free exits the current scene and nothing else.
            journal.calls.clear();
            // Read before the free, since the manager cannot be asked afterwards. After the walk
            // this is the bottom scene, not the one the step ended on.
            const uint32_t last = scene_manager_get_current_scene_id(m);
            scene_manager_free(m);
            const std::vector<std::string> on_free =
                last == SCENE_MANAGER_NO_SCENE ? std::vector<std::string>{}
                                               : std::vector<std::string>{"exit(" + std::to_string(last) + ")"};
            EXPECT_EQ(journal.calls, on_free) << c.name;
        }
    });
}

TEST(SceneManager, DataBlocksAreZeroedPerSceneAndOutliveTheirScene) {
    device_run([] {
        Journal journal;
        SceneManager* m = scene_manager_alloc(kSceneArray, kScenes, &journal);
        scene_manager_next_scene(m, 0);
        // A block can be asked for only while its scene is the current one, so each request here
        // follows the transition to that scene.
        auto* data0 = static_cast<uint8_t*>(scene_manager_get_scene_data(m, 0));
        ASSERT_NE(data0, nullptr);
        for(int i = 0; i < 16; i++) EXPECT_EQ(data0[i], 0) << i;
        // Marks the last of the 16 bytes, so a block cleared or replaced in the meantime is
        // noticed on the return to scene 0.
        data0[15] = 0xA5;
        scene_manager_next_scene(m, 1);
        EXPECT_EQ(scene_manager_get_scene_data(m, 1), nullptr) << "a scene without data gets none";
        // Scene 2 takes the place of scene 1, leaving 0 and 2 on the stack; scene 0 stays below
        // with its block while another one is handed out.
        scene_manager_replace_current_scene(m, 2);
        void* data2 = scene_manager_get_scene_data(m, 2);
        EXPECT_NE(data2, nullptr);
        EXPECT_NE(data2, data0);
        EXPECT_TRUE(scene_manager_search_and_switch_to_previous_scene(m, 0));
        EXPECT_EQ(scene_manager_get_scene_data(m, 0), data0);
        EXPECT_EQ(data0[15], 0xA5) << "kept across exit and re-entry";
        scene_manager_free(m);
    });
}

TEST(SceneManager, MisuseIsFatal) {
    const struct {
        const char* name;
        std::function<void(SceneManager*)> misuse;
    } cases[] = {
        {"data of a scene that is not current", [](SceneManager* m) { scene_manager_get_scene_data(m, 1); }},
        {"next to an id past the count", [](SceneManager* m) { scene_manager_next_scene(m, kScenes); }},
        {"one bad id among several",
         [](SceneManager* m) {
             // The good id comes first on purpose: the whole list has to be checked before scene 0
             // is exited, or the journal would not stay empty.
             const uint32_t ids[] = {1, kScenes};
             scene_manager_next_scenes(m, ids, 2);
         }},
        {"an empty id list",
         [](SceneManager* m) {
             // The id itself is valid, so the count of 0 is the only thing wrong with the call.
             const uint32_t ids[] = {1};
             scene_manager_next_scenes(m, ids, 0);
         }},
        {"a null id list", [](SceneManager* m) { scene_manager_next_scenes(m, nullptr, 1); }},
        {"replace with an id past the count", [](SceneManager* m) { scene_manager_replace_current_scene(m, 9); }},
        {"a null manager", [](SceneManager*) { scene_manager_get_current_scene_id(nullptr); }},
        {"no scenes", [](SceneManager*) { scene_manager_alloc(kSceneArray, 0, nullptr); }},
    };
    for(const auto& c : cases) {
        // Lives outside the device run, so it can still be read after the run has crashed. Each
        // case needs a run of its own because the failed check ends it.
        Journal journal;
        DeviceRunOptions options;
        options.expect = SimKernelEndRestarted;
        const DeviceRun run = device_run(
            [&] {
                SceneManager* m = scene_manager_alloc(kSceneArray, kScenes, &journal);
                // With scene 0 current, a transition that began before the check would log
                // exit(0). The clear that follows removes the enter(0) of this setup.
                scene_manager_next_scene(m, 0);
                journal.calls.clear();
                c.misuse(m);
            },
            options);
        EXPECT_NE(run.crash().find("yora_check failed"), std::string::npos) << c.name << ": " << run.crash();
        EXPECT_TRUE(journal.calls.empty()) << c.name << ": a handler ran before the check";
    }
}
