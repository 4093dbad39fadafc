// What the update-format tests share: a scratch directory served as /ext
// (published as the "storage" record), a flash model for the page geometry,
// test bodies run as a thread of the simulated device, and the log lines the
// code wrote there.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "storage.h"

struct FlashModel;

class UpdateLibFixture {
public:
    // flash_size_kib: the flash-size word the model reports.
    explicit UpdateLibFixture(unsigned flash_size_kib = 4096);
    ~UpdateLibFixture();

    const std::string& dir() const { return dir_; }
    Storage* storage() { return storage_; }
    FlashModel* flash() { return flash_; }

    // Runs `body` on a thread of the simulated device, where the core's log,
    // records and checks work as on the chip; a failed check fails the test.
    void run(const std::function<void()>& body);

    // Writes <dir>/<name>, which the code sees as /ext/<name>.
    void put(const std::string& name, const std::vector<uint8_t>& bytes);
    void put(const std::string& name, const std::string& text);
    // Opens /ext/<name> for reading on a handle the fixture frees.
    File* open(const std::string& name);

    // Log lines since the last call, each "<letter> [<tag>] <message>".
    std::vector<std::string> take_log();

private:
    std::string dir_;
    Storage* storage_ = nullptr;
    FlashModel* flash_ = nullptr;
    std::vector<File*> files_;
};

bool log_has(const std::vector<std::string>& log, const std::string& line);

// Standard output of a shell command; and whether python3 is there to run.
std::string run_capture(const std::string& command);
bool have_python();
