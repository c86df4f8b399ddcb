// The stand-in application of the Windows build: a small program that behaves like the
// installed application towards the setup. It owns its quit event, a manual-reset event
// named "Local\ZarvoQuitRequest-" and its process id, waits until someone sets it,
// closes it and exits with 0.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t name[64] = L"Local\\ZarvoQuitRequest-";
    // The process id in decimal, appended without the C runtime's formatting.
    wchar_t digits[16];
    int count = 0;
    for (DWORD pid = GetCurrentProcessId(); count == 0 || pid != 0; pid /= 10) digits[count++] = static_cast<wchar_t>(L'0' + pid % 10);
    int len = lstrlenW(name);
    while (count > 0) name[len++] = digits[--count];
    name[len] = L'\0';

    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, name);
    if (quit == nullptr) return 1;
    const DWORD waited = WaitForSingleObject(quit, INFINITE);
    CloseHandle(quit);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}
