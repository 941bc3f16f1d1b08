#include "SofaFixtures.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>

namespace SofaFixtures
{
namespace
{
constexpr double pi = 3.14159265358979323846;

/** One ear's impulse: a direct part and a one-pole low-passed part, their balance set by how
    far the ear faces the source (facing = 1 towards it, -1 away). */
void addEar (double* ir, int length, double rate, double facing, int onset)
{
    const double headDelaySeconds = 0.00066; // a side source reaches the far ear this much later
    const int delay = onset + (int) std::lround (std::max (0.0, -facing) * headDelaySeconds * rate);
    const double gain = std::pow (10.0, 6.0 * facing / 20.0);
    const double dull = 0.5 * (1.0 - facing);
    const double pole = std::exp (-2.0 * pi * 1500.0 / rate);

    double state = 0.0;
    for (int i = delay; i < length; ++i)
    {
        const double input = i == delay ? 1.0 : 0.0;
        state = (1.0 - pole) * input + pole * state;
        ir[i] = gain * ((1.0 - dull) * input + dull * state);
    }
}

int putText (int nc, int variable, const char* name, const std::string& value)
{
    return nc_put_att_text (nc, variable, name, value.size(), value.c_str());
}
} // namespace

std::vector<std::pair<double, double>> rings (double stepDegrees, const std::vector<double>& elevations)
{
    std::vector<std::pair<double, double>> d;
    for (double e : elevations)
    {
        if (std::abs (std::abs (e) - 90.0) < 1.0e-9)
        {
            d.emplace_back (0.0, e);
            continue;
        }
        for (double a = 0.0; a < 360.0 - 1.0e-9; a += stepDegrees)
            d.emplace_back (a, e);
    }
    return d;
}

std::vector<std::pair<double, double>> spiral (int count)
{
    std::vector<std::pair<double, double>> d;
    const double golden = pi * (3.0 - std::sqrt (5.0));
    for (int i = 0; i < count; ++i)
    {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double azimuth = std::fmod (golden * i, 2.0 * pi);
        d.emplace_back (azimuth * 180.0 / pi, std::asin (z) * 180.0 / pi);
    }
    return d;
}

std::string write (const std::string& path, const Fixture& f)
{
    const size_t M = f.directions.size(), N = (size_t) f.length;
    std::vector<double> positions (M * 3), impulses (M * 2 * N, 0.0);
    for (size_t m = 0; m < M; ++m)
    {
        const auto [azimuth, elevation] = f.directions[m];
        positions[3 * m] = azimuth;
        positions[3 * m + 1] = elevation;
        positions[3 * m + 2] = f.distance;
        if (f.silent)
            continue;
        const double lateral = std::cos (elevation * pi / 180.0) * std::sin (azimuth * pi / 180.0);
        addEar (impulses.data() + (2 * m) * N, (int) N, f.sampleRate, lateral, f.onset);
        addEar (impulses.data() + (2 * m + 1) * N, (int) N, f.sampleRate, -lateral, f.onset);
    }

    int nc = 0, status = nc_create (path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc);
    if (status != NC_NOERR)
        return nc_strerror (status);

    int dI, dC, dR, dE, dN, dM, dS;
    const auto check = [&] (int s) { if (status == NC_NOERR) status = s; };
    check (nc_def_dim (nc, "I", 1, &dI));
    check (nc_def_dim (nc, "C", 3, &dC));
    check (nc_def_dim (nc, "R", 2, &dR));
    check (nc_def_dim (nc, "E", 1, &dE));
    check (nc_def_dim (nc, "N", N, &dN));
    check (nc_def_dim (nc, "M", M, &dM));
    check (nc_def_dim (nc, "S", NC_UNLIMITED, &dS));

    const std::pair<const char*, std::string> globals[] = {
        { "Conventions", "SOFA" },
        { "Version", "1.0" },
        { "SOFAConventions", f.conventions },
        { "SOFAConventionsVersion", "1.0" },
        { "APIName", "Lumivox test fixtures" },
        { "APIVersion", "1.0" },
        { "AuthorContact", "" },
        { "Comment", "" },
        { "DataType", "FIR" },
        { "License", "none" },
        { "Organization", "" },
        { "RoomType", "free field" },
        { "DateCreated", "2026-01-01 00:00:00" },
        { "DateModified", "2026-01-01 00:00:00" },
        { "Title", "fixture" },
        { "DatabaseName", "fixture" },
        { "ListenerShortName", "model head" },
    };
    for (const auto& [name, value] : globals)
        check (putText (nc, NC_GLOBAL, name, value));

    struct Variable
    {
        const char* name;
        std::vector<int> dimensions;
        const char* type;
        const char* units;
        std::vector<double> values;
        int id = 0;
    };
    Variable variables[] = {
        { "ListenerPosition", { dI, dC }, "cartesian", "metre", { 0, 0, 0 } },
        { "ReceiverPosition", { dR, dC, dI }, "cartesian", "metre", { 0, 0.09, 0, 0, -0.09, 0 } },
        { "SourcePosition", { dM, dC }, "spherical", "degree, degree, metre", positions },
        { "EmitterPosition", { dE, dC, dI }, "cartesian", "metre", { 0, 0, 0 } },
        { "ListenerUp", { dI, dC }, nullptr, nullptr, { 0, 0, 1 } },
        { "ListenerView", { dI, dC }, "cartesian", "metre", { 1, 0, 0 } },
        { "Data.IR", { dM, dR, dN }, nullptr, nullptr, impulses },
        { "Data.SamplingRate", { dI }, nullptr, "hertz", { f.sampleRate } },
        { "Data.Delay", { dI, dR }, nullptr, nullptr, { 0, 0 } },
    };
    for (auto& v : variables)
    {
        check (nc_def_var (nc, v.name, NC_DOUBLE, (int) v.dimensions.size(), v.dimensions.data(), &v.id));
        if (v.type != nullptr)
            check (putText (nc, v.id, "Type", v.type));
        if (v.units != nullptr)
            check (putText (nc, v.id, "Units", v.units));
    }
    check (nc_enddef (nc));
    for (const auto& v : variables)
        check (nc_put_var_double (nc, v.id, v.values.data()));

    const int closed = nc_close (nc);
    if (status == NC_NOERR)
        status = closed;
    return status == NC_NOERR ? std::string() : std::string (nc_strerror (status));
}
} // namespace SofaFixtures
