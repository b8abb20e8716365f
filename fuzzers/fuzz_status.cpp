// fuzz_status.cpp — the system files the groovebox reads: the handheld's settings
// file (the volume), the battery's capacity and status files and the sound card
// list that the FM-1 is found in.
//
// Input layout: the four files' contents one after another, separated by NUL
// bytes, in that order; a file whose part is missing does not exist.
#include <unistd.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "fuzz_common.h"
#include "main/ui.h"
#include "midi/card_list.h"

namespace {

std::string settings_file, battery_folder, capacity_file, status_file, cards_file;

void put(const std::string& path, const std::string* part) {
    if (!part) {
        unlink(path.c_str());
        return;
    }
    fuzz_write(path, reinterpret_cast<const uint8_t*>(part->data()), part->size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    settings_file = fuzz_scratch() + "/flip-system.json";
    battery_folder = fuzz_scratch() + "/battery";
    mkdir(battery_folder.c_str(), 0755);
    capacity_file = battery_folder + "/capacity";
    status_file = battery_folder + "/status";
    cards_file = fuzz_scratch() + "/cards";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string parts[4];
    int n = 0;
    size_t from = 0;
    for (; n < 4 && from <= size; n++) {
        const void* nul = n < 3 ? std::memchr(data + from, 0, size - from) : nullptr;
        size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
        parts[n].assign(reinterpret_cast<const char*>(data + from), end - from);
        from = end + 1;
        if (!nul) {
            n++;
            break;
        }
    }
    put(settings_file, n > 0 ? &parts[0] : nullptr);
    put(capacity_file, n > 1 ? &parts[1] : nullptr);
    put(status_file, n > 2 ? &parts[2] : nullptr);
    put(cards_file, n > 3 ? &parts[3] : nullptr);

    int v = read_volume(settings_file.c_str());
    if (v < -1 || v > 1000) fuzz_fail("volume", "a reading outside -1..1000");

    int level = -7, charging = -7;
    read_battery(battery_folder.c_str(), &level, &charging);
    if (n > 1) {
        if (charging != 0 && charging != 1) fuzz_fail("battery", "charging is not a flag");
        bool says = n > 2 && (parts[2].compare(0, 8, "Charging") == 0 || parts[2].compare(0, 4, "Full") == 0);
        if (says != (charging == 1)) fuzz_fail("battery", "charging does not follow the status file");
    } else if (level != -7 || charging != -7) {
        fuzz_fail("battery", "a missing capacity file changed the readings");
    }

    int card = fm1_find_card(cards_file.c_str());
    if (card < -1) fuzz_fail("cards", "a negative card");
    if (n > 3) {
        // Each line on its own, as the list reader hands them over.
        const std::string& list = parts[3];
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find('\n', at);
            end = end == std::string::npos ? list.size() : end + 1;
            std::string line = list.substr(at, end - at);
            int c = -99;
            int named = fm1_card_line(line.c_str(), &c);
            if (named != 0 && named != 1) fuzz_fail("cards", "a line that neither names nor does not");
            if (!named && c != -99) fuzz_fail("cards", "a line that names no card set one");
            at = end;
        }
    }
    return 0;
}
