// The resources linked into zarvo-setup.exe, read back from the built file the way
// Windows reads them: version block, icon group 32512 and application manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The manifest the loader reads when the process starts, and the version block, are both
// resource number 1.
const LPCWSTR kManifestId = MAKEINTRESOURCEW(1);

// The build passes the program's host path; under Wine the host's "/" is drive Z:.
std::wstring setup_exe_path() {
    // ZARVO_SETUP_EXE is a host path fixed at build time. A leading slash gets the Z: drive, and
    // the slashes are flipped, so "/b/zarvo-setup.exe" becomes "Z:\b\zarvo-setup.exe"; a path
    // without a leading slash only has its slashes flipped.
    std::string path = ZARVO_SETUP_EXE;
    if (!path.empty() && path.front() == '/') path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    // The first call, given no buffer, returns the number of UTF-16 units needed. The second fills
    // them. Because the length is passed explicitly, no terminator is counted, and an empty path
    // gives an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return wide;
}

class SetupResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Mapping the file as data and as an image resource runs none of its code and resolves no
        // imports, yet the resource functions can still read it. If the load fails, every test of
        // this fixture stops here.
        m_module = LoadLibraryExW(setup_exe_path().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << "cannot load the program, error " << GetLastError();
    }
    void TearDown() override {
        if (m_module) FreeLibrary(m_module);
    }

    // The bytes of one resource; empty when it is missing.
    std::string_view resource(LPCWSTR type, LPCWSTR name) const {
        // FindResourceW takes the name before the type, the reverse of this helper's parameters.
        // The returned view points into the mapped file, so it stays valid only while m_module is
        // loaded.
        HRSRC found = FindResourceW(m_module, name, type);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(m_module, found);
        if (!loaded) return {};
        // LockResource gives the start of the bytes and SizeofResource their count, so a missing
        // resource and an empty one both yield an empty view.
        return {static_cast<const char*>(LockResource(loaded)), SizeofResource(m_module, found)};
    }

    // Languages under which a resource exists.
    std::vector<WORD> languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> found;
        // A lambda without captures converts to the plain callback type. The vector travels
        // through the LONG_PTR and is cast back, and returning TRUE keeps the enumeration going so
        // that every language is collected.
        EnumResourceLanguagesW(
            m_module, type, name,
            [](HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) -> BOOL {
                reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&found));
        return found;
    }

    HMODULE m_module = nullptr;
};

TEST_F(SetupResources, EveryResourceIsLanguageNeutral) {
    const struct {
        LPCWSTR type;
        LPCWSTR name;
    } cases[] = {
        {RT_GROUP_ICON, MAKEINTRESOURCEW(32512)},
        {RT_VERSION, MAKEINTRESOURCEW(1)},
        {RT_MANIFEST, kManifestId},
        {RT_RCDATA, L"WEBVIEW2LOADER"},
    };
    for (const auto& c : cases) {
        // Each resource must exist under exactly one language, the neutral one. A missing resource
        // gives an empty vector, and an added localised copy gives a second entry; both fail.
        EXPECT_EQ(languages(c.type, c.name), std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)})
            << "resource type " << reinterpret_cast<std::uintptr_t>(c.type);
    }
}

TEST_F(SetupResources, VersionBlockNamesVersion101) {
    std::wstring path = setup_exe_path();
    // A size of 0 means the file has no version block to read.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
    // The fixed block stores each version as two 16-bit halves, the higher part in the high word.
    // MAKELONG(0, 1) is 0x00010000, so MS reads 1.0 and LS reads 1.0, which together make 1.0.1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));  // .1.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // Only flags the mask declares as valid are counted, and none of them may be set.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

    WORD* translation = nullptr;
    UINT translation_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &translation_size));
    // Exactly one translation entry, made of two WORDs: the language, then the code page. The
    // string queries below spell the same pair as eight hex digits.
    ASSERT_EQ(translation_size, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    const struct {
        const wchar_t* field;
        std::wstring_view expected;
    } strings[] = {
        {L"CompanyName", L"Zarvo"},         {L"FileDescription", L"Zarvo Setup"},
        {L"FileVersion", L"1.0.1"},         {L"ProductName", L"Zarvo Setup"},
        {L"ProductVersion", L"1.0.1"},
    };
    for (const auto& s : strings) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + s.field;
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
            ADD_FAILURE() << "missing field " << s.field;
            continue;
        }
        std::wstring_view text(value, length);
        // The reported length may include the terminating NUL, so it is dropped before the
        // comparison.
        if (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
        EXPECT_TRUE(text == s.expected) << s.field;
    }
    wchar_t* notice = nullptr;
    UINT notice_length = 0;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004B0\\LegalCopyright",
                               reinterpret_cast<void**>(&notice), &notice_length));
    // The notice's wording is not pinned; it only has to hold more than its terminator.
    EXPECT_GT(notice_length, 1u);
}

#pragma pack(push, 2)
// Packing to 2 matches the group's stored layout. Without it, IconGroupEntry would pad from 14 to
// 16 bytes, and the size check and offsets below would break.
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(SetupResources, IconGroupHoldsEightSizes) {
    std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(IconGroupHeader));
    IconGroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 8);
    // The group must be exactly the header plus its entries: 6 + 8 × 14 = 118 bytes. Any trailing
    // or missing bytes fail.
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));

    std::set<int> sizes;
    for (int i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        // In an icon group entry, a width byte of 0 stands for 256 pixels.
        int side = entry.width == 0 ? 256 : entry.width;
        sizes.insert(side);
        EXPECT_EQ(entry.bit_count, 32) << side << " px";
        std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        if (image.size() != entry.bytes) {
            ADD_FAILURE() << side << " px: " << image.size() << " bytes, the group says " << entry.bytes;
            continue;
        }
        if (side == 256) {
            // The 256 px image is checked by its 8-byte PNG signature instead of a bitmap header.
            EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
            continue;
        }
        // A 32-bit bitmap of twice the height (colour and mask), with an alpha channel.
        BITMAPINFOHEADER bitmap;
        if (image.size() < sizeof bitmap) {
            ADD_FAILURE() << side << " px: " << image.size() << " bytes, too few for a bitmap";
            continue;
        }
        std::memcpy(&bitmap, image.data(), sizeof bitmap);
        EXPECT_EQ(bitmap.biWidth, side);
        EXPECT_EQ(bitmap.biHeight, 2 * side);
        EXPECT_EQ(bitmap.biBitCount, 32);
        // For 16 px this takes 16 × 16 × 4 = 1024 bytes after the header. substr clamps to what is
        // there, so a short image yields fewer pixels instead of a read past the end.
        std::string_view pixels = image.substr(sizeof bitmap, static_cast<std::size_t>(side) * side * 4);
        bool has_alpha = false;
        // The alpha byte is the fourth of each pixel, starting at index 3. Any non-zero alpha
        // passes, while an image whose alpha is all zero fails.
        for (std::size_t p = 3; p < pixels.size(); p += 4) has_alpha |= pixels[p] != 0;
        EXPECT_TRUE(has_alpha) << side << " px";
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
}

TEST_F(SetupResources, WindowIconLoadsWithColourBitmap) {
    // The icon is loaded through the module handle at 32 × 32, as a window would ask for it. Its
    // colour bitmap is then expected at exactly that size, not with the doubled height of the
    // stored bitmap.
    HICON icon = static_cast<HICON>(LoadImageW(m_module, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_NE(info.hbmColor, nullptr);
    BITMAP colour{};
    if (info.hbmColor) {
        ASSERT_NE(GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
        EXPECT_EQ(colour.bmWidth, 32);
        EXPECT_EQ(colour.bmHeight, 32);
        // GetIconInfo hands over both bitmaps, and the caller owns them, so each one that was
        // returned is deleted here.
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

TEST_F(SetupResources, ManifestAsksNoElevation) {
    std::string_view manifest = resource(RT_MANIFEST, kManifestId);
    ASSERT_FALSE(manifest.empty());
    // The checks are plain substring matches. A manifest with the same meaning but different
    // attribute order or spacing fails them.
    const std::string_view required[] = {
        R"(name="Zarvo.Setup" version="1.0.0.0" processorArchitecture="*")",
        "<description>Zarvo Setup</description>",
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
        R"(processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>)",
        R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
        ">PerMonitorV2</dpiAwareness>",
        ">true</longPathAware>",
    };
    for (std::string_view text : required) {
        EXPECT_NE(manifest.find(text), std::string_view::npos) << text;
    }

    // The loader must accept it: a manifest it cannot parse stops the program from starting.
    std::wstring path = setup_exe_path();
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = kManifestId;
    // CreateActCtxW parses the manifest resource straight from the file and returns
    // INVALID_HANDLE_VALUE if it rejects it.
    HANDLE activation = CreateActCtxW(&context);
    EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
}

TEST_F(SetupResources, CarriesTheWebView2LoaderOfTheSdk) {
    std::string_view loader = resource(RT_RCDATA, L"WEBVIEW2LOADER");
    ASSERT_FALSE(loader.empty());
    // The SDK's host path is turned into a Wine drive path by putting Z: in front and flipping its
    // slashes.
    std::string sdk_path = std::string("Z:") + ZARVO_WEBVIEW2_LOADER_DLL;
    std::replace(sdk_path.begin(), sdk_path.end(), '/', '\\');
    std::ifstream in(sdk_path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, which the next assertion catches.
    const std::string sdk_file(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(sdk_file.empty()) << sdk_path;
    EXPECT_TRUE(loader == sdk_file) << "the embedded loader differs from the SDK's x64 WebView2Loader.dll";
}

// The main thread's stack: 1 MiB reserved, as the program's threads are planned around
// (what needs more runs on a thread of its own).
TEST(SetupImage, MainThreadStackReserveIsOneMiB) {
    std::ifstream in(std::filesystem::path(setup_exe_path()), std::ios::binary);
    const std::string image(std::istreambuf_iterator<char>(in), {});
    // The whole image is read into memory, and each header is copied out only after its bounds are
    // checked.
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, image.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 nt{};
    // e_lfanew gives the offset of the NT headers. The 64-bit layout read here is confirmed by the
    // Magic check that follows.
    ASSERT_LE(static_cast<std::size_t>(dos.e_lfanew) + sizeof nt, image.size());
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    // 1024 × 1024 = 1048576 bytes reserved for the main thread's stack.
    EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1024u * 1024u);
}

}  // namespace
