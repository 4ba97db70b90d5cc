#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The files the program wrote into a folder of its in-memory file system (the backups and the
// history), found after each event so that the page can save them where the user keeps them.
class SavedFiles {
public:
    explicit SavedFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    struct File {
        std::string name;
        std::string content;
    };
    // Every file that is new or changed since the last call, in name order. An unreadable
    // file is left for the next call.
    std::vector<File> Changed();

private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> known_;
};
