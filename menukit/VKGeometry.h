#pragma once
// Points and rectangles of the kit, in the window system's coordinates: x
// grows to the right, y grows downwards.
struct VKSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const VKSize&, const VKSize&) = default;
};

struct VKRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool contains(double px, double py) const {
        return px >= x && px < maxX() && py >= y && py < maxY();
    }
    friend bool operator==(const VKRect&, const VKRect&) = default;
};
