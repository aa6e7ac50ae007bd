// Watches the X display for a colour: prints "ready" once it has looked at the
// screen, then, as soon as at least MIN pixels of the whole screen lie within
// TOLERANCE of R G B, "ink <ns> <pixels>" with the monotonic clock's time of
// that look (the clock Python's time.monotonic reads), and exits 0. After
// TIMEOUT ms it prints "timeout <most pixels seen>" and exits 1.
//     bench_inkwatch R G B [TOLERANCE=40] [MIN=300] [TIMEOUT=30000]
// Each look is one shared-memory copy of the root window (a few ms on a
// virtual display); pixels are counted on every second column and row.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool near(long a, long b, long tolerance) { return a - b <= tolerance && b - a <= tolerance; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s R G B [TOLERANCE] [MIN] [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const long r = std::atol(argv[1]), g = std::atol(argv[2]), b = std::atol(argv[3]);
    const long tolerance = argc > 4 ? std::atol(argv[4]) : 40;
    // Sampled pixels stand for four each.
    const long minimum = (argc > 5 ? std::atol(argv[5]) : 300) / 4;
    const long long timeoutNs = (argc > 6 ? std::atoll(argv[6]) : 30000) * 1000000LL;

    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "bench_inkwatch: no display with shared memory\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &shm, width, height);
    shm.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr); // gone once both sides detach

    const unsigned long redMask = image->red_mask, greenMask = image->green_mask, blueMask = image->blue_mask;
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<long>((pixel >> shift) & mask);
    };

    const long long start = nowNs();
    long most = 0;
    bool first = true;
    while (true) {
        const long long at = nowNs();
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        long count = 0;
        for (int y = 0; y < height; y += 2) {
            for (int x = 0; x < width; x += 2) {
                const unsigned long pixel = XGetPixel(image, x, y);
                if (near(channel(pixel, redMask), r, tolerance) && near(channel(pixel, greenMask), g, tolerance) &&
                    near(channel(pixel, blueMask), b, tolerance))
                    ++count;
            }
        }
        if (first) {
            std::printf("ready %ld\n", count * 4);
            std::fflush(stdout);
            first = false;
        }
        if (count > most) most = count;
        if (count >= minimum) {
            std::printf("ink %lld %ld\n", at, count * 4);
            return 0;
        }
        if (at - start > timeoutNs) {
            std::printf("timeout %ld\n", most * 4);
            return 1;
        }
        usleep(1000);
    }
}
