#pragma once
// Lists one folder without recursion: its sub-folders and the files of the requested kind, in the
// order the file system gives. User-interface thread.
namespace brondel {

class kodir {
public:
    enum Mode { kAllFiles = 0, kMatchingFiles = 3 };
    static constexpr int kNameSize = 260;

    kodir();
    virtual ~kodir();
    kodir(const kodir&) = delete;
    kodir& operator=(const kodir&) = delete;

    // Fills the list and answers the number of entries; 0 for a folder that cannot be searched.
    // In mode 3 only files whose extension (after the last '.') equals one of `extensions`, ignoring
    // case, are kept; `extensions` is a text of zero-terminated names ended by an empty name.
    int list(int mode, const char* folder, const char* extensions);
    // The entry's name (and folder flag); answers the characters written, 0 for an index outside.
    int entryName(int index, char* out, char* isFolder) const;
    // The entry's full path: folder, separator, name.
    int entryPath(int index, char* out, char* isFolder) const;
    int countFiles() const;
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    const char* folder() const { return folder_; }

    // The sound-set kinds, as a list for mode 3.
    static const char kSoundSetKinds[];

private:
    struct Entry {
        char name[kNameSize];
        char isFolder;
    };
    void append(const char* name, bool isFolder);
    static void onEntry(void* self, const char* name, bool isFolder);

    Entry* entries_;
    int count_ = 0;
    int capacity_ = 32;
    int growthFactor_ = 1;
    int growthStep_ = 16;
    char folder_[kNameSize] = {};
    // Extensions of the running mode-3 listing.
    const char* extensions_ = nullptr;
    int mode_ = 0;
};

} // namespace brondel
