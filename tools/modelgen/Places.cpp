/*
 * Builds the Space descriptions from which computeReflections derives echoes. The material tables
 * give the share of energy absorbed per band, environmentSpaces lists five individually described
 * places and then nine rooms made by box, and wideRoom and focalBooth each return a single room.
 * Decay times are either typed in or worked out by sabineDecay, which reads the size and the walls
 * and so has to run after both are set.
 */
#include "Rooms.h"

#include <algorithm>
#include <cmath>

// The places themselves: surfaces, geometry and late decay of every environment, and the
// rooms behind the Wide mode and the focal families.

namespace modelgen
{
namespace materials
{
//                                125    250    500    1k     2k     4k     8k     16k
const Material wood { { 0.30, 0.25, 0.20, 0.17, 0.20, 0.27, 0.35, 0.45 } };
const Material concrete { { 0.08, 0.08, 0.09, 0.09, 0.10, 0.11, 0.12, 0.14 } };
const Material glass { { 0.25, 0.12, 0.08, 0.06, 0.06, 0.06, 0.07, 0.09 } };
const Material brick { { 0.04, 0.04, 0.05, 0.06, 0.07, 0.09, 0.12, 0.15 } };
const Material stone { { 0.03, 0.03, 0.04, 0.05, 0.06, 0.07, 0.09, 0.12 } };
const Material plaster { { 0.05, 0.05, 0.06, 0.07, 0.08, 0.09, 0.11, 0.14 } };
const Material asphalt { { 0.03, 0.03, 0.04, 0.05, 0.06, 0.08, 0.10, 0.13 } };
// These are energy shares: 0.95 absorbed leaves 0.05 of the energy, which computeReflections turns
// into an amplitude of sqrt (0.05) = 0.22.
const Material snow { { 0.45, 0.65, 0.80, 0.90, 0.95, 0.96, 0.97, 0.97 } };
const Material forestFloor { { 0.30, 0.40, 0.55, 0.65, 0.72, 0.78, 0.82, 0.86 } };
const Material studioWall { { 0.70, 0.55, 0.42, 0.40, 0.45, 0.50, 0.55, 0.62 } }; // with bass traps
const Material studioFloor { { 0.45, 0.30, 0.15, 0.14, 0.16, 0.20, 0.25, 0.30 } };
const Material paint { { 0.02, 0.02, 0.03, 0.03, 0.04, 0.05, 0.06, 0.08 } };
const Material carpet { { 0.08, 0.15, 0.25, 0.35, 0.45, 0.55, 0.60, 0.65 } };
const Material ceilingTile { { 0.40, 0.50, 0.60, 0.70, 0.75, 0.75, 0.75, 0.75 } };
// The flag makes computeReflections drop a path that touches this surface, rather than return it
// with zero gain.
const Material open { { 1, 1, 1, 1, 1, 1, 1, 1 }, true };
} // namespace materials

namespace
{
// Sabine's formula per band: 0.161 x volume / absorbing area. The small wood room at 1 kHz has 27
// cubic metres and 54.6 x 0.17 + 0.12 = 9.4 square metres of absorption, so it decays in 0.46 s.
BandValues sabineDecay (const Space& s, double cap)
{
    const double v = s.size[0] * s.size[1] * s.size[2];
    // Same order as Space::walls: the x pair, the y pair, then floor and ceiling.
    const double area[6] { s.size[1] * s.size[2], s.size[1] * s.size[2], s.size[0] * s.size[2],
                           s.size[0] * s.size[2], s.size[0] * s.size[1], s.size[0] * s.size[1] };
    BandValues t;
    for (int b = 0; b < bandCount; ++b)
    {
        double a = 0.0;
        for (int w = 0; w < 6; ++w)
            a += area[w] * s.walls[w].absorption[(size_t) b];
        // Air counts as extra absorbing area, 4 x volume x energy loss per metre; dividing by
        // 4.343 (10 / ln 10) turns decibels into that loss.
        a += 4.0 * v * airAbsorptionDbPerMetre (b) / 4.343;
        // The large concrete room comes to 112.7 / 50.0 = 2.25 s at 1 kHz and is held at the 2.2 s
        // cap that box passes.
        t[(size_t) b] = std::clamp (0.161 * v / a, 0.15, cap);
    }
    return t;
}

// Places listener and source at fixed fractions of the size, so both stay inside a room of any
// dimensions. With lx = 14 the listener stands at 4.9 m and the source at 8.4 m, 3.5 m in front of
// it.
Space box (const std::string& name, double lx, double ly, double lz, const Material& walls, const Material& floor,
           const Material& ceiling, uint64_t seed)
{
    Space s;
    s.name = name;
    s.size[0] = lx;
    s.size[1] = ly;
    s.size[2] = lz;
    // Listener on the room's left-right mid line, so that a centred source hears a symmetric room.
    s.listener[0] = 0.35 * lx;
    s.listener[1] = 0.5 * ly;
    s.listener[2] = 0.45 * lz;
    s.source[0] = s.listener[0] + 0.25 * lx;
    s.source[1] = s.listener[1];
    s.source[2] = s.listener[2];
    for (int w = 0; w < 4; ++w)
        s.walls[w] = walls;
    s.walls[4] = floor;
    s.walls[5] = ceiling;
    s.maxOrder = 14;
    s.seed = seed;
    s.decaySeconds = sabineDecay (s, 2.2);
    s.diffuseShare = 1.2;
    return s;
}
} // namespace

// The order of the push_back calls is the order of the environment choice, so a place inserted in
// the middle shifts all later slots. Each place has its own seed: 101 to 105 here, 110 to 118 for
// the rooms.
std::vector<Space> environmentSpaces()
{
    using namespace materials;
    std::vector<Space> spaces;

    {
        // A narrow lane between two tall brick walls, open above and at both ends.
        Space s;
        s.name = "Alleyway";
        s.size[0] = 60.0;
        s.size[1] = 3.6;
        s.size[2] = 14.0;
        s.listener[0] = 28.0;
        s.listener[1] = 1.8;
        s.listener[2] = 1.6;
        s.source[0] = 31.0;
        s.source[1] = 1.8;
        s.source[2] = 1.6;
        s.walls[0] = open;
        s.walls[1] = open;
        s.walls[2] = brick;
        s.walls[3] = brick;
        s.walls[4] = asphalt;
        s.walls[5] = open;
        // Images across the lane lie 3.6 m apart, so 24 bounces between the brick walls reach a
        // path of about 86 m, a quarter of a second.
        s.maxOrder = 24;
        s.decaySeconds = { 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.55, 0.4 };
        s.diffuseShare = 0.6;
        s.seed = 101;
        spaces.push_back (s);
    }
    {
        // Soft ground and trunks scattered round the listener; no walls.
        Space s;
        s.name = "Forest";
        s.size[0] = 200.0;
        s.size[1] = 200.0;
        s.size[2] = 100.0;
        s.listener[0] = 100.0;
        s.listener[1] = 100.0;
        s.listener[2] = 1.6;
        s.source[0] = 103.5;
        s.source[1] = 100.0;
        s.source[2] = 1.6;
        for (int w = 0; w < 6; ++w)
            s.walls[w] = open;
        // Has to follow the loop, which marks all six sides open.
        s.walls[4] = forestFloor;
        // With only the ground reflecting, a single floor bounce is the one image path there is; a
        // second bounce would need an open side.
        s.maxOrder = 1;
        s.scatterers = 90;
        s.scatterRadius = 14.0;
        s.scattererReflectance = { 0.30, 0.30, 0.28, 0.25, 0.20, 0.15, 0.10, 0.07 };
        s.decaySeconds = { 0.8, 0.8, 0.75, 0.7, 0.6, 0.5, 0.4, 0.3 };
        s.diffuseShare = 0.5;
        s.seed = 102;
        spaces.push_back (s);
    }
    {
        Space s;
        s.name = "Courtyard";
        s.size[0] = 24.0;
        s.size[1] = 18.0;
        s.size[2] = 11.0;
        s.listener[0] = 9.0;
        s.listener[1] = 9.0;
        s.listener[2] = 1.6;
        s.source[0] = 13.0;
        s.source[1] = 9.0;
        s.source[2] = 1.6;
        for (int w = 0; w < 4; ++w)
            s.walls[w] = stone;
        s.walls[4] = stone;
        s.walls[5] = open;
        s.maxOrder = 10;
        s.decaySeconds = { 1.6, 1.5, 1.4, 1.3, 1.2, 1.0, 0.8, 0.6 };
        s.diffuseShare = 0.8;
        s.seed = 103;
        spaces.push_back (s);
    }
    {
        Space s;
        s.name = "Corridor";
        s.size[0] = 32.0;
        s.size[1] = 2.4;
        s.size[2] = 2.7;
        s.listener[0] = 12.0;
        s.listener[1] = 1.2;
        s.listener[2] = 1.5;
        s.source[0] = 13.5;
        s.source[1] = 1.2;
        s.source[2] = 1.5;
        // Hard parallel side walls under a soft floor and ceiling: a flutter echo.
        for (int w = 0; w < 6; ++w)
            s.walls[w] = paint;
        // The paint survives only on walls 2 and 3, the pair 2.4 m apart. Ends, floor and ceiling
        // are replaced, and all of it must be in place before sabineDecay reads the walls.
        s.walls[0] = plaster;
        s.walls[1] = plaster;
        s.maxOrder = 30;
        s.walls[4] = carpet;
        s.walls[5] = ceilingTile;
        s.decaySeconds = sabineDecay (s, 2.0);
        s.diffuseShare = 0.8;
        s.seed = 104;
        spaces.push_back (s);
    }
    {
        // Nothing but snow-covered ground.
        Space s;
        s.name = "Snowy Field";
        s.size[0] = 200.0;
        s.size[1] = 200.0;
        s.size[2] = 100.0;
        s.listener[0] = 100.0;
        s.listener[1] = 100.0;
        s.listener[2] = 1.6;
        s.source[0] = 103.5;
        s.source[1] = 100.0;
        s.source[2] = 1.6;
        for (int w = 0; w < 6; ++w)
            s.walls[w] = open;
        s.walls[4] = snow;
        s.maxOrder = 1;
        s.decaySeconds = { 0.3, 0.3, 0.25, 0.2, 0.2, 0.15, 0.15, 0.15 };
        s.diffuseShare = 0.3;
        s.seed = 105;
        spaces.push_back (s);
    }

    const char* sizeNames[3] { "Small", "Medium", "Large" };
    const double dims[3][3] { { 3.6, 3.0, 2.5 }, { 7.0, 5.5, 3.4 }, { 14.0, 10.0, 5.0 } };
    // One row per finish, with columns in box's argument order: walls, floor, ceiling. The glass
    // rooms keep a concrete floor.
    const Material* finishes[3][3] { { &wood, &wood, &wood }, { &concrete, &concrete, &concrete }, { &glass, &concrete, &glass } };
    const char* finishNames[3] { "Wood", "Concrete", "Glass" };

    // The size varies fastest: Small, Medium and Large Wood, then the concrete rooms. Medium Glass
    // has m = 2 and k = 1, hence seed 117.
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k)
            spaces.push_back (box (std::string (sizeNames[k]) + " " + finishNames[m] + " Room", dims[k][0], dims[k][1], dims[k][2],
                                   *finishes[m][0], *finishes[m][1], *finishes[m][2], (uint64_t) (110 + 3 * m + k)));

    return spaces;
}

// The four side walls and the ceiling share one finish and only the floor differs. The tail's
// decay is capped at 1 s, and diffuseShare keeps its default of 1.
Space wideRoom()
{
    // A moderately damped room of a few metres, the space of the Wide mode.
    Space s;
    s.name = "Wide";
    s.size[0] = 8.0;
    s.size[1] = 6.2;
    s.size[2] = 3.2;
    s.listener[0] = 3.0;
    s.listener[1] = 3.1;
    s.listener[2] = 1.4;
    s.source[0] = 5.0;
    s.source[1] = 3.1;
    s.source[2] = 1.4;
    for (int w = 0; w < 4; ++w)
        s.walls[w] = materials::studioWall;
    s.walls[4] = materials::studioFloor;
    s.walls[5] = materials::studioWall;
    s.maxOrder = 8;
    s.decaySeconds = sabineDecay (s, 1.0);
    s.seed = 7;
    return s;
}

// decaySeconds stays at zero. makeDiffuseTail divides by it, so this space can supply reflections
// but not a tail.
Space focalBooth()
{
    // A small, well damped space: the close, drier focal modes.
    Space s;
    s.name = "Booth";
    s.size[0] = 4.2;
    s.size[1] = 3.6;
    s.size[2] = 2.7;
    s.listener[0] = 1.5;
    s.listener[1] = 1.8;
    s.listener[2] = 1.3;
    s.source[0] = 2.8;
    s.source[1] = 1.8;
    s.source[2] = 1.3;
    for (int w = 0; w < 6; ++w)
        s.walls[w] = materials::studioWall;
    s.walls[4] = materials::studioFloor;
    s.maxOrder = 4;
    s.seed = 9;
    return s;
}
} // namespace modelgen
