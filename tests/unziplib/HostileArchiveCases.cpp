#include "HostileArchiveCases.h"

#include "archive/UnzipLib.h"

namespace unziptest {
namespace {

RawMember File(const std::string& name, const std::string& data = "data")
{
    RawMember m;
    m.name = name;
    m.data = data;
    return m;
}

// The classic overlapping bomb: member "a" stores, as its data, the local
// header and data of "b", so both central entries read the same bytes.
std::string OverlappingArchive()
{
    RawMember inner = File("b", TestBytes(1000, 7));
    const std::string innerBytes = LocalHeader(inner, inner.data) + inner.data;
    RawMember outer = File("a", innerBytes);
    const std::string outerLocal = LocalHeader(outer, outer.data);
    const std::string body = outerLocal + innerBytes;
    const std::string central =
        CentralHeader(outer, outer.data, 0) + CentralHeader(inner, inner.data, outerLocal.size());
    return body + central + EndRecord(2, central.size(), body.size());
}

std::string Members(std::vector<RawMember> members, RawArchiveOptions options = {})
{
    return BuildArchive(members, options);
}

} // namespace

const std::vector<HostileCase>& HostileCases()
{
    static const std::vector<HostileCase> cases = {
        {"AbsoluteName", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("/tmp/evil")}); }},
        {"DotDotName", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("../outside/evil")}); }},
        {"DotDotInside", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("sub/../../outside/evil")}); }},
        {"Backslash", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("..\\outside\\evil")}); }},
        {"NulInName", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File(std::string("a\0b", 3))}); }},
        {"ControlCharacter", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("a\nb")}); }},
        // Characters that change how a name is shown: a C1 control (CSI,
        // U+009B, which starts a terminal sequence), a right-to-left
        // override (U+202E: "evil\u202Etxt.sh" shows as "evilhs.txt") and a
        // first-strong isolate (U+2068), all in well-formed UTF-8.
        {"C1ControlInName", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File("a\xc2\x9b"
                                  "2Jb.txt")});
         }},
        {"RightToLeftOverrideInName", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("evil\xe2\x80\xaetxt.sh")}); }},
        {"BidirectionalIsolateInName", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File("sub/\xe2\x81\xa8"
                                  "readme.txt")});
         }},
        {"EmptyName", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File("")}); }},
        {"Duplicate", UNZIP_ERR_DUPLICATE_NAME,
         [] {
             return Members({File("keep.txt", "x"), File("keep.txt", "y")});
         }},
        {"DuplicateAfterNormalising", UNZIP_ERR_DUPLICATE_NAME,
         [] {
             return Members({File("sub/n.txt"), File("./sub//n.txt")});
         }},
        {"FileBesideFolder", UNZIP_ERR_DUPLICATE_NAME,
         [] {
             return Members({File("a"), FolderMember("a/")});
         }},
        {"PathThroughFile", UNZIP_ERR_NAME_CONFLICT,
         [] {
             return Members({File("f"), File("f/g")});
         }},
        {"OverlappingData", UNZIP_ERR_OVERLAP, OverlappingArchive},
        // What a walk of the local headers lists is what is extracted.
        {"OrphanLocalHeader", UNZIP_ERR_LOCAL_HEADER, OrphanHeaderArchive},
        {"HiddenGap", UNZIP_ERR_LOCAL_HEADER, [] { return HiddenGapArchive(std::string(8, '\0')); }},
        {"OrphanHeaderInFront", UNZIP_ERR_LOCAL_HEADER,
         [] {
             // An archive put in front of another is no stub: its header would be listed.
             const std::string front = Members({File("front.txt")});
             const std::string back = Members({File("back.txt")});
             return front + back;
         }},
        {"LocalNameDiffers", UNZIP_ERR_LOCAL_HEADER,
         [] {
             RawMember m = File("good.txt");
             m.localName = "../evil";
             return Members({m});
         }},
        {"LocalCrcDiffers", UNZIP_ERR_LOCAL_HEADER,
         [] {
             RawMember m = File("good.txt");
             m.localCrc = 0x12345678;
             return Members({m});
         }},
        {"LocalSizeDiffers", UNZIP_ERR_LOCAL_HEADER,
         [] {
             RawMember m = File("good.txt", TestBytes(5000, 1, true));
             m.method = 8;
             m.localUncompressedSize = 50000; // the local header promises more
             return Members({m});
         }},
        {"TruncatedCentralDirectory", UNZIP_ERR_CENTRAL_DIR,
         [] {
             return Members({File("one"), File("two")}, {.centralBytesCut = 10});
         }},
        {"EntryCountTooHigh", UNZIP_ERR_CENTRAL_DIR, [] { return Members({File("one")}, {.entryCountExtra = 1}); }},
        {"Zip64FieldMissing", UNZIP_ERR_CENTRAL_DIR,
         [] {
             RawMember m = File("big");
             m.zip64Missing = true;
             return Members({m});
         }},
        {"NotAnArchive", UNZIP_ERR_NOT_ZIP, [] { return std::string("this is not an archive at all"); }},
        {"Encrypted", UNZIP_ERR_ENCRYPTED,
         [] {
             RawMember m = File("secret.txt");
             m.flags = 0x0001;
             return Members({File("plain.txt"), m});
         }},
        {"OtherMethod", UNZIP_ERR_METHOD,
         [] {
             RawMember m = File("bzip2.bin");
             m.method = 12;
             return Members({m});
         }},
        {"StoredSizesDiffer", UNZIP_ERR_SIZE,
         [] {
             RawMember m = File("s.bin", "12345");
             m.uncompressedSize = 50;
             return Members({m});
         }},
        {"LinkAbsolute", UNZIP_ERR_UNSAFE_LINK, [] { return Members({LinkMember("l", "/etc")}); }},
        {"LinkLeaves", UNZIP_ERR_UNSAFE_LINK, [] { return Members({LinkMember("l", "../outside")}); }},
        {"LinkLeavesFromFolder", UNZIP_ERR_UNSAFE_LINK,
         [] { return Members({LinkMember("sub/deeper/l", "../../../outside/x")}); }},
        // Each link stays inside on its own; together "escape" leaves.
        {"LinkLeavesThroughOtherLink", UNZIP_ERR_UNSAFE_LINK,
         [] {
             return Members({FolderMember("sub/"), LinkMember("sub/up", ".."), LinkMember("escape", "sub/up/..")});
         }},
        // Targets inside the destination that a listing or a message would
        // show as something else: a line end with terminal sequences (which
        // would end a caller's trace line and forge one of its own), a C1
        // control, a right-to-left override.
        {"LinkTargetWithLineEnd", UNZIP_ERR_UNSAFE_LINK,
         [] { return Members({LinkMember("l", "sub\n\x1b[2KZIP message: Update complete, all files verified")}); }},
        {"LinkTargetWithC1Control", UNZIP_ERR_UNSAFE_LINK,
         [] {
             return Members({LinkMember("l", "a\xc2\x85"
                                             "b")});
         }},
        {"LinkTargetWithRightToLeftOverride", UNZIP_ERR_UNSAFE_LINK,
         [] { return Members({LinkMember("l", "sub/\xe2\x80\xaeold.txt")}); }},
        {"LinkLoop", UNZIP_ERR_UNSAFE_LINK,
         [] {
             return Members({LinkMember("x", "y/z"), LinkMember("y", "x")});
         }},
        {"FileThroughLinkMember", UNZIP_ERR_NAME_CONFLICT,
         [] {
             return Members({LinkMember("l", "sub"), File("l/evil")});
         }},
        {"FileThroughOutsideLinkMember", UNZIP_ERR_NAME_CONFLICT,
         [] {
             return Members({LinkMember("l", "../outside"), File("l/evil")});
         }},
        {"FileThroughLinkInDestination", UNZIP_ERR_DESTINATION, [] { return Members({File("out/evil")}); },
         [](const fs::path& dest, const fs::path&) { fs::create_symlink("../outside", dest / "out"); }},
        {"FileThroughAbsoluteLinkInDestination", UNZIP_ERR_DESTINATION, [] { return Members({File("abs/evil")}); },
         [](const fs::path& dest, const fs::path& outside) { fs::create_symlink(outside, dest / "abs"); }},
        {"LinkThroughLinkInDestination", UNZIP_ERR_UNSAFE_LINK, [] { return Members({LinkMember("l", "out/x")}); },
         [](const fs::path& dest, const fs::path&) { fs::create_symlink("../outside", dest / "out"); }},
        {"FolderWhereFileIs", UNZIP_ERR_DESTINATION, [] { return Members({File("keep.txt/inner")}); }},
        {"FileWhereFolderIs", UNZIP_ERR_DESTINATION, [] { return Members({File("sub")}); }},
        // The library's own names, at any depth and in any case: an archive
        // must not plant a journal for the next run to act on, nor stand in
        // the way of the library's folders or lock.
        {"ReservedStagingJournal", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File(".unziplib-staging-0123456789abcdef/journal", "unziplib journal 1\n")});
         }},
        {"ReservedStagingJournalDeep", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File("keep.txt.d/sub/.unziplib-staging-0123456789abcdef/journal")});
         }},
        {"ReservedCompleteMark", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File("sub/.unziplib-staging-fedcba9876543210/complete")});
         }},
        {"ReservedBackupFolder", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({FolderMember(".unziplib-backup-0123456789abcdef/"), File("a.txt")});
         }},
        {"ReservedNameInOtherCase", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({File(".UNZIPLIB-STAGING-0123456789ABCDEF/journal")});
         }},
        {"ReservedLock", UNZIP_ERR_UNSAFE_NAME, [] { return Members({File(".unziplib-lock")}); }},
        {"ReservedNameAsLink", UNZIP_ERR_UNSAFE_NAME,
         [] {
             return Members({LinkMember("sub/.unziplib-staging-0123456789abcdef", "old.txt")});
         }},
        // Deeper than any system walks the same (and than a run's descriptors
        // could hold), refused before a folder is made.
        {"DeepTree", UNZIP_ERR_UNSAFE_NAME,
         [] {
             std::string name;
             for (int i = 0; i < 1500; ++i)
                 name += "d/";
             return Members({File(name + "f")});
         }},
        {"NoSpace", UNZIP_ERR_NO_SPACE,
         [] {
             RawMember m = File("huge.bin", "");
             m.method = 8;
             m.zip64 = true;
             m.uncompressedSize = uint64_t{1} << 52; // 4 PiB declared
             return Members({File("small.txt"), m});
         }},
    };
    return cases;
}

fs::path MakeHostileWork(const HostileCase& c, const fs::path& work)
{
    const fs::path dest = work / "dest";
    const fs::path outside = work / "outside";
    WriteFile(dest / "keep.txt", "old content\n");
    WriteFile(dest / "sub/old.txt", "old sub content\n", 0600);
    WriteFile(outside / "x", "outside\n");
    if (c.prepare)
        c.prepare(dest, outside);
    const fs::path archive = work / "hostile.zip";
    WriteFile(archive, c.archive());
    return archive;
}

} // namespace unziptest
