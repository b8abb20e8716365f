// test_status.cpp — reading the system volume and the battery from their files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/ui.h"
#include "temp_tree.h"

namespace {

// Made as the tests need them, removed when the run ends.

void write(const std::string& file, const std::string& text) {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

TEST(Status, VolumeFromTheSettingsFile) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"{\n  \"vol\": 7,\n  \"bright\": 3\n}\n", 7},
        {"{\"vol\":12}", 12},
        {"\"volume\": 5\n\"vol\": 9\n", 9},          // only the exact key
        {"\"vol\": \n\"x\": 1, \"vol\": 4\n", 4},     // key without a number: keep looking
        {"\"vol\": -3\n\"vol\": 6\n", -1},           // a negative number is no reading
        {"\"vol\" 5\n", -1},                          // no colon after the key
        {"nothing here\n", -1},
        {"", -1},
    };
    std::string dir = temp_dir();
    for (const Case& c : cases) {
        write(dir + "/s.json", c.text);
        EXPECT_EQ(read_volume((dir + "/s.json").c_str()), c.want) << c.text;
    }
    EXPECT_EQ(read_volume((dir + "/missing.json").c_str()), -1);
}

TEST(Status, BatteryCapacityAndStatus) {
    struct Case {
        const char* capacity;  // null: no file
        const char* status;    // null: no file
        int battery, charging;
    } cases[] = {
        {"87\n", "Discharging\n", 87, 0},
        {"100\n", "Full\n", 100, 1},
        {"40\n", "Charging\n", 40, 1},
        {"55\n", nullptr, 55, 0},
        {"oops\n", "Charging\n", -1, 1},
        {nullptr, "Charging\n", 33, 5},  // no capacity: nothing changes, status unread
    };
    for (const Case& c : cases) {
        std::string dir = temp_dir();
        if (c.capacity) write(dir + "/capacity", c.capacity);
        if (c.status) write(dir + "/status", c.status);
        int battery = 33, charging = 5;
        read_battery(dir.c_str(), &battery, &charging);
        EXPECT_EQ(battery, c.battery) << (c.capacity ? c.capacity : "none");
        EXPECT_EQ(charging, c.charging) << (c.status ? c.status : "none");
    }
}

TEST(Status, PathsComeFromTheEnvironmentWithTheHandheldsAsDefaults) {
    // Read once per process; this binary never sets the variables.
    if (std::getenv("TUMBLE_SYSTEM_JSON") == nullptr) {
        EXPECT_STREQ(system_json_path(), "/mnt/SDCARD/Saves/flip-system.json");
    }
    if (std::getenv("TUMBLE_BATTERY_DIR") == nullptr) {
        EXPECT_STREQ(battery_dir(), "/sys/class/power_supply/battery");
    }
}

}  // namespace
