// The "/yay" show: rockets rise from the bottom of a 60 x 20 character field, burst into coloured
// sparks that fall and fade, and after 70 frames the show ends.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "ui/transcript/ascii_animation.h"

class FireworksAnimation : public AsciiAnimation {
public:
    // Seeded from the system's entropy: no two shows are alike.
    FireworksAnimation();
    // A fixed seed, for reproducible frames.
    explicit FireworksAnimation(uint32_t seed);

    void Reset() override;
    bool Tick() override;
    std::vector<std::vector<ColoredChar>> GetFrame() const override;
    int GetWidth() const override { return kWidth; }
    int GetHeight() const override { return kHeight; }
    int GetIntervalMs() const override { return 100; }

    static constexpr int kWidth = 60;
    static constexpr int kHeight = 20;
    static constexpr int kFrames = 70;

    static constexpr vt::Rgb kCyan = vt::Rgb::Of(0, 210, 220), kGreen = vt::Rgb::Of(50, 210, 50),
                             kMagenta = vt::Rgb::Of(210, 70, 250), kYellow = vt::Rgb::Of(255, 220, 50),
                             kRed = vt::Rgb::Of(255, 75, 60), kBlue = vt::Rgb::Of(60, 150, 255);
    static constexpr vt::Rgb kPalette[6] = {kCyan, kGreen, kMagenta, kYellow, kRed, kBlue};
    static constexpr const char* kChars = "*xo@+XO";

    struct Rocket {
        double x = 0, y = 0, vy = 0, burstY = 0;
        vt::Rgb colour;
    };
    struct Particle {
        double x = 0, y = 0, vx = 0, vy = 0, gravity = 0;
        int life = 0;
        int maxLife = 0;
        char glyph = '*';
        vt::Rgb colour;
    };
    struct ScheduledLaunch {
        int tick = 0;
        double x = 0;
    };

    // Read access for tests and the window.
    const std::vector<Rocket>& Rockets() const { return rockets; }
    const std::vector<Particle>& Particles() const { return particles; }
    // Adds a spark directly (tests place one outside the field).
    void AddParticle(const Particle& p) { particles.push_back(p); }

private:
    void ClearGrid();
    void Put(int row, int column, char ch, const vt::Rgb& colour);
    void LaunchRocket(double x);
    void Explode(double x, double y, const vt::Rgb& colour);
    double Uniform(double a, double b);
    int Integer(int a, int b);

    std::vector<std::vector<ColoredChar>> grid;
    std::vector<Rocket> rockets;
    std::vector<Particle> particles;
    std::vector<ScheduledLaunch> schedule;
    int tick = 0;
    std::mt19937 rng;
};
