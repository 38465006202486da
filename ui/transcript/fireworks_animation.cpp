/*
 * Plays a fireworks show of kFrames frames on a grid of character cells. Each Tick clears the
 * grid, launches the rockets that are due, moves them, turns those at their burst height into
 * particles, then ages and draws the particles. GetFrame returns a copy of that grid. Later
 * drawing overwrites earlier, so particles cover rockets.
 */
#include "ui/transcript/fireworks_animation.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

uint32_t EntropySeed()
{
    uint32_t seed = 0;
    std::ifstream in("/dev/urandom", std::ios::binary);
    // If the device cannot be read in full, the standard generator supplies the seed.
    if (!in.read(reinterpret_cast<char*>(&seed), sizeof seed))
        seed = std::random_device{}();
    return seed;
}

constexpr vt::Rgb kCleared = vt::Rgb::Of(60, 60, 60);
constexpr vt::Rgb kTrailNear = vt::Rgb::Of(180, 150, 50);
constexpr vt::Rgb kTrailFar = vt::Rgb::Of(120, 100, 40);

}  // namespace

FireworksAnimation::FireworksAnimation() : FireworksAnimation(EntropySeed()) {}

FireworksAnimation::FireworksAnimation(uint32_t seed) : rng(seed)
{
    Reset();
}

double FireworksAnimation::Uniform(double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(rng);
}

int FireworksAnimation::Integer(int a, int b)
{
    return std::uniform_int_distribution<int>(a, b)(rng);
}

void FireworksAnimation::ClearGrid()
{
    grid.assign(kHeight, std::vector<ColoredChar>(kWidth, ColoredChar{' ', kCleared}));
}

void FireworksAnimation::Put(int row, int column, char ch, const vt::Rgb& colour)
{
    if (row < 0 || row >= kHeight || column < 0 || column >= kWidth)
        return;
    grid[row][column] = ColoredChar{ch, colour};
}

// The random generator is not reseeded, so a replay keeps the launch times but draws new random
// values.
void FireworksAnimation::Reset()
{
    tick = 0;
    rockets.clear();
    particles.clear();
    ClearGrid();
    schedule = {{0, 18}, {6, 33}, {14, 45}, {25, 12}, {35, 36}, {45, 24}, {52, 48}};
}

void FireworksAnimation::LaunchRocket(double x)
{
    Rocket r;
    r.x = x;
    r.y = 19.0;
    // Rows count downwards, so a negative speed rises. The longest climb, 17 rows at 1.2, ends
    // within 15 moves.
    r.vy = -Uniform(1.2, 2.0);
    r.burstY = Uniform(2.0, 9.0);
    r.colour = kPalette[Integer(0, 5)];
    rockets.push_back(r);
}

void FireworksAnimation::Explode(double x, double y, const vt::Rgb& colour)
{
    // Gives 18 to 34 particles.
    const int count = Integer(0, 16) + 18;
    for (int i = 0; i < count; ++i) {
        Particle p;
        const double angle = Uniform(0, 6.2831853);
        const double speed = Uniform(0.3, 1.4);
        p.colour = Uniform(0, 1) > 0.7 ? kPalette[Integer(0, 5)] : colour;
        p.vx = std::cos(angle) * speed * 1.6;
        p.vy = std::sin(angle) * speed;
        p.gravity = Uniform(0.02, 0.05);
        // Lives run from 12 to 28 against a maxLife of 30, so even a fresh particle starts below
        // full strength.
        p.life = 12 + Integer(0, 16);
        p.maxLife = 30;
        p.glyph = kChars[Integer(0, 6)];
        p.x = x;
        p.y = y;
        particles.push_back(p);
    }
}

bool FireworksAnimation::Tick()
{
    if (tick >= kFrames)
        return false;
    ClearGrid();
    for (const ScheduledLaunch& launch : schedule)
        if (launch.tick == tick)
            LaunchRocket(launch.x);

    // Going backwards lets the loop erase an entry without skipping one; rockets still to be
    // visited keep their index.
    for (size_t i = rockets.size(); i-- > 0;) {
        Rocket& r = rockets[i];
        r.y += r.vy;
        r.x += Uniform(-0.2, 0.2);
        const int row = std::max(0, int(r.y));
        const int column = std::clamp(int(r.x), 0, kWidth - 1);
        Put(std::min(row, 19), column, '^', kYellow);
        Put(std::min(row, 18) + 1, column, '|', kTrailNear);
        Put(std::min(row, 17) + 2, column, '.', kTrailFar);
        if (r.y <= r.burstY) {
            // Copied first, because erasing leaves `r` referring to another rocket or to none.
            const Rocket burst = r;
            rockets.erase(rockets.begin() + long(i));
            Explode(burst.x, burst.y, burst.colour);
        }
    }

    // Particles from a burst in this tick already move and show here.
    for (size_t i = particles.size(); i-- > 0;) {
        Particle& p = particles[i];
        p.x += p.vx;
        p.y += p.vy;
        p.vx *= 0.97;
        p.vy += p.gravity;
        const int life = p.life;
        p.life = life - 1;
        // A particle on its last life is removed undrawn, so a life of 12 shows in at most 11
        // frames.
        if (life <= 1) {
            particles.erase(particles.begin() + long(i));
            continue;
        }
        const long column = std::lround(p.x);
        const long row = std::lround(p.y);
        // A particle outside the grid is only not drawn; it lives on and may fall back into view.
        if (column < 0 || column >= kWidth || row < 0 || row >= kHeight)
            continue;
        // With 7 lives left, f is 6 / 30 = 0.2: the glyph is '+' and a channel of 200 fades to
        // about 64.
        const double f = double(life - 1) / p.maxLife;
        char glyph = p.glyph;
        if (f < 0.15)
            glyph = '.';
        else if (f < 0.35)
            glyph = '+';
        vt::Rgb colour = p.colour;
        if (f < 0.5) {
            auto fade = [f](int c) { return std::clamp(int(f * c * 1.6), 0, 255); };
            colour = vt::Rgb::Of(fade(colour.r), fade(colour.g), fade(colour.b));
        }
        Put(int(row), int(column), glyph, colour);
    }
    ++tick;
    return true;
}

std::vector<std::vector<ColoredChar>> FireworksAnimation::GetFrame() const
{
    return grid;
}
