// Dynamic-aperture scan: initial conditions, whole-cell tracking, bisection at the edge, and the
// aperture per angle derived from the table of results.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studies/normalbeam.h"
#include "tracking/beam.h"
#include "tracking/cellrun.h"
#include "tracking/cellsclock.h"
#include "tracking/engine.h"
#include "tracking/kernelplan.h"
#include "tracking/latticedef.h"
#include "tracking/options.h"
#include "util/quantities.h"

// The demo beam's edge radius sqrt(beta epsilon), the unit of the aperture tables, m.
double beamedge();

// lost value of a row not tracked yet.
constexpr int64_t pending = -2;

// The scan's table, one row per initial condition, in columns. Rows are never reordered.
struct datable {
    std::vector<particle> initial;  // coordinates before the first cell
    std::vector<double> amplitude;  // m, distance in (x, y) from the centre of the scan
    std::vector<double> angle;      // degrees, atan2(y, x) about the centre
    std::vector<int64_t> lost;      // cells travelled at the first failed check, survived or pending
    size_t size() const { return initial.size(); }
    void add(const particle& p, double amplitude, double angle);
    // Room for this many rows at once: a grid of 10^7 rows grown by doubling spends seconds
    // copying, deaf to a stop.
    void reserve(size_t rows);
    // Adds p with its amplitude and angle measured from (centre.x, centre.y).
    void addabout(const particle& p, const particle& centre);
};

// What a scan needs besides its initial conditions.
struct dasettings {
    cellrun run{1000};                   // cells and acceleration
    latticedef lattice = demolattice();  // checked (tracking/latticefile.h reads one)
    engineoptions engine;                // math, threads, SIMD path
    double refine = 0;  // m: bisect each angle's edge until the bounds are closer; 0: no bisection
    particle centre{};  // amplitudes are measured from (centre.x, centre.y); found from the request
};

// The grid of a scan when none is given, as voxda-da and da_scan() write it.
constexpr const char* defaultamplitudes = "1mm:150mm:150";  // m
constexpr const char* defaultangles = "-90:90:19";          // degrees
// A grid axis as its text reads (the defaults above).
scanrange gridaxis(const char* text, bool (*bound)(const std::string&, double*));

// Everything that decides a scan, with its defaults: what voxda-da's options and da_scan()'s
// arguments are translated into, checked by checkdarequest.
struct darequest {
    scanrange amplitudes = gridaxis(defaultamplitudes, parselength);  // m
    scanrange angles = gridaxis(defaultangles, parseangledegrees);    // degrees
    bool gridgiven = false;                                           // amplitudes or angles were given
    bool particlesgiven = false;  // initial conditions come with the request instead of the grid
    double energy = 0;            // MeV, kinetic: of the grid and of particles without their own;
    bool energygiven = false;     // else the lattice's reference energy
    bool aboutorbit = true;       // the centre: the closed orbit at the energy, else the axis
    // Amplitudes in sigmas of a beam of these rms emittances (m rad, per normal mode): the grid
    // lies in the normal-mode plane about the closed orbit (studies/normalbeam.h).
    bool sigmas = false;
    double emittance[2] = {defaultemittance, defaultemittance};
    dasettings settings;  // cells, lattice, engine, bisection (the centre comes later)
};

// The memory a scan takes at its peak, from the bytes a row costs (the table, the rows under
// tracking, a checkpoint's copy of the results, the angles sorted for the summaries, the pictures'
// per-point lists) and what any scan takes besides (the engine, the pictures' surfaces and files).
// bench/studyrun_bench.cpp measures a whole run's peak: 129 bytes a particle for 10 million, all
// included; the plan allows a quarter more. A grid of `angles` angles may grow by a row per angle
// and round of bisection; a particle file's text is held while it is read.
constexpr uint64_t dabytesperrow = 160;
constexpr uint64_t dafixedbytes = uint64_t{128} << 20;
uint64_t dascanmemory(uint64_t rows, uint64_t angles, const dasettings& settings, uint64_t textbytes);
// "" when the scan fits in `limit` bytes, else the one line refusing it (`where` says whose limit:
// "this machine", "--max-memory").
std::string checkdamemory(uint64_t rows, uint64_t angles, const dasettings& settings, uint64_t textbytes,
                          uint64_t limit, const std::string& where);

// The kinetic energy of a request's scan, MeV.
double daenergy(const darequest& request);

// The first fault of a request as one line, options named `dashes` + their name ("--cells" in
// the tools, "cells" in Python), or "" when there is none.
std::string checkdarequest(const darequest& request, const char* dashes);
// The centre of the request's scan: the closed orbit at its energy (false when there is none
// inside the aperture) or the axis.
bool dacentre(const darequest& request, particle* centre);
// The one line saying that the energy has no closed orbit.
std::string noorbitmessage(const darequest& request, const char* dashes);

// The point at amplitude a (m) and angle (degrees) from the centre; the angles and energy are the
// centre's.
particle gridpoint(const particle& centre, double amplitude, double angle);
// Rows of a polar grid, angle-major, each at gridpoint(centre, amplitude, angle); only the rows
// made so far once `stop` is set (a grid of 10^7 rows takes seconds).
datable polargrid(const scanrange& amplitudes, const scanrange& angles, const particle& centre,
                  const std::atomic<bool>* stop = nullptr);

// Rows from a particle file's bytes, a beam file or CSV (tracking/particlefile.h; a CSV without an
// energy column takes defaultenergy); amplitude and angle are measured from the centre. False with
// *error set (one line) on a file the reader refuses, no particles, or an energy that is not a finite
// number of MeV above 0.
bool readparticlefile(const std::string& bytes, double defaultenergy, const particle& centre, datable* table,
                      std::string* error);

// Tracks rows [first, end) whose lost value is pending; false when stopped early.
using batchtracker = std::function<bool(datable& table, size_t first, size_t end)>;

// Where a running scan stands, for progress lines.
struct scanprogress {
    int64_t rows = 0;                      // rows in the table so far
    int64_t done = 0;                      // rows with their result
    int64_t particlecells = 0;             // cells travelled so far by the rows of this batch
    int64_t batchrows = 0, batchdone = 0;  // rows of the batch being tracked, and of them finished
    double rate = -1;                      // particle-cells per second in this batch; < 0: not known
    double secondsleft = -1;  // of the scan, bisection rounds to come included; < 0: not known yet
};

// Called about twenty times a second while a batch runs. `snapshot` gives the lost value of every
// row of the table, those finished so far and pending for the others, for checkpoints.
using scanwatch =
    std::function<void(const scanprogress& progress, const std::function<std::vector<int64_t>()>& snapshot)>;

// Rows of a table tracked on a thread of their own (on an engine of the settings' options), started
// by the constructor, while the caller watches which are done. The table and settings must outlive
// it; the stop flag of control ends it early.
class rowrun {
  public:
    rowrun(const datable& table, std::vector<size_t> rows, const dasettings& settings,
           const cellwatch& control);
    ~rowrun();  // waits for the thread
    rowrun(const rowrun&) = delete;
    rowrun& operator=(const rowrun&) = delete;

    bool over() const { return over_.load(std::memory_order_acquire); }  // the thread has ended
    // Waits until the thread ends or `most` passes; whether it ended.
    bool waitover(std::chrono::milliseconds most);
    bool failed() const { return over() && failure_ != nullptr; }  // ended by an exception
    size_t size() const { return rows_.size(); }
    size_t row(size_t k) const { return rows_[k]; }
    // Whether the k-th row has its result, and the result (read only once done).
    bool done(size_t k) const { return done_[k].load(std::memory_order_acquire) != 0; }
    int64_t lost(size_t k) const { return lost_[k]; }
    // For the time left (tracking/cellsclock.h): the done flags, the lost values (each read only
    // once its flag is set) and the cells tracked so far.
    const std::atomic<uint8_t>* doneflags() const { return done_.get(); }
    const int64_t* lostvalues() const { return lost_.data(); }
    const cellcounters& counters() const { return counters_; }
    // Rows finished so far (each also done).
    int64_t finished() const { return finished_rows_.load(std::memory_order_relaxed); }
    // Waits for the thread, puts every finished result into the table and says whether all
    // finished; rethrows what the thread threw (an engine that could not start).
    bool finish(datable& table);

  private:
    std::vector<size_t> rows_;
    std::vector<particle> work_;
    std::vector<int64_t> lost_;
    std::unique_ptr<std::atomic<uint8_t>[]> done_;
    cellcounters counters_;
    std::atomic<int64_t> finished_rows_{0};
    std::atomic<bool> over_{false};
    std::mutex overlock_;
    std::condition_variable overchange_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::thread worker_;
};

// Tracks the listed rows of the table on an engine of the settings' options; watch may be empty.
// A stop flag in control ends early with the finished rows kept; false then. Given `round`, the
// rows' time left follows the pace of the batch before (when one was measured: rounds of
// bisection), and *round takes their own once they finish.
bool trackrows(datable& table, const std::vector<size_t>& rows, const dasettings& settings,
               const cellwatch& control, const scanwatch& watch, roundpace* round = nullptr);

// The local tracker: the pending rows of each batch through trackrows.
batchtracker localtracker(const dasettings& settings, const cellwatch& control, scanwatch watch);

// A row finished by an earlier run of the scan (a checkpoint's), with the line it was read from.
struct savedrow {
    size_t index;
    particle initial;
    double amplitude, angle;
    int64_t lost;
    long line;
};

// Whether a saved row holds the table's row `row` (initial coordinates, amplitude and angle).
bool sameinitial(const datable& table, size_t row, const savedrow& saved);

// Most rounds of bisection: a double interval halves to nothing well before.
constexpr int maxbisections = 60;
// The rows of each round of bisection expected after the rows now pending are tracked (an angle
// each), for the time left.
std::vector<int64_t> laterrounds(const datable& table, const dasettings& settings);
// Most rows a scan of `gridrows` rows can reach with its bisection rows (a row per angle and round
// at most).
size_t maxscanrows(size_t gridrows, const dasettings& settings);

// Runs the scan: the rows already in the table, then rounds of bisection rows appended at the
// end. Rows that `resume` (in increasing index) holds finished with the same initial coordinates,
// amplitude and angle are not tracked again. False when the tracker stopped early; the table then
// holds what is finished.
bool runscan(datable* table, const dasettings& settings, const batchtracker& track,
             const std::vector<savedrow>* resume = nullptr);

// The aperture of one angle after a number of cells, m: lower is the largest amplitude below
// which every row of the angle survived (0 when the smallest was lost), upper the smallest lost
// amplitude (not a number when none was lost).
struct daedge {
    double angle;  // degrees
    double lower, upper;
};

// Per angle, in increasing angle, for rows that survived more than `cells` cells.
std::vector<daedge> apertureedges(const datable& table, int64_t cells);

// The counts of cells reported: 1, 10, 100, ... below cells, then cells itself.
std::vector<int64_t> reportedcells(int64_t cells);

// The aperture after each reported count of cells: per angle, then over the angles the minimum
// of each bound (upper: of those that exist) and their mean (upper: not a number unless every
// angle has one). Counts of cells without any angle (no finite row) are left out.
struct aperturesummary {
    int64_t cells;
    std::vector<daedge> edges;
    double minlower, minupper, meanlower, meanupper;  // m
};
std::vector<aperturesummary> aperturesummaries(const datable& table, int64_t cells);

// The -da.csv text: per counts of cells, one row per angle, in metres and in beam edges.
// With a grid in sigmas (`sigmas`, its beam; angles in the normal-mode plane), each bound in
// sigmas too: lower_sigma, upper_sigma.
std::string aperturecsv(const datable& table, int64_t cells, const normalbeam* sigmas = nullptr);
// The -da-summary.csv text: per counts of cells, the minimum and the mean over angles side by side
// (cells,min_lower_m,min_upper_m,min_lower_edges,min_upper_edges,mean_lower_m,...), every column a
// number (an empty field: no bound).
std::string aperturesummarycsv(const datable& table, int64_t cells);

// A beam's survival after a count of cells, and (when amplitudes can be measured: the closed
// orbit has normal modes, and every particle is at its energy) its dynamic aperture in the amplitude
// r = sqrt(2 J_1 beta_1 + 2 J_2 beta_2) about the closed orbit, J_k the particle's action in mode k
// and beta_k the mode's beta at the observation point in its own plane (studies/normalform.h): the
// largest excursion of a particle in one mode, and for uncoupled motion sqrt(x^2 + (alpha x +
// beta x')^2) in x, the grid's amplitude for a particle at the top of its ellipse.
struct survivalrow {
    int64_t cells;
    int64_t surviving, tracked;  // particles inside after the cells, of those tracked
    double lower, upper;         // m: largest r below which all survived, smallest lost r; NaN: none
};
// Ten counts of cells per decade, from 1 to cells (the counts of loss a curve needs).
std::vector<int64_t> survivalcells(int64_t cells);
// The beam's `optics` are those of the closed orbit at the scan's energy (studies/fmascan.h's
// requestbeam); not known: no amplitudes.
std::vector<survivalrow> beamsurvival(const datable& table, int64_t cells, const normalbeam& optics);
// The -survival.csv text: cells,surviving,fraction,lower_m,upper_m,lower_edges,upper_edges (empty
// amplitudes when they cannot be measured, or no bound).
std::string survivalcsv(const std::vector<survivalrow>& rows);
// The cell of a ring's turn (from 0) in which a particle lost after `lost` cells left:
// (lost - 1) mod N; -1 for one outside at the start or never lost.
inline int64_t lostincell(int64_t lost, int64_t cellsperturn) {
    return lost > 0 ? (lost - 1) % cellsperturn : -1;
}
// The table as CSV, one row per initial condition (coordinates before tracking). Given the cells
// of a ring's turn, a last column lost_in_cell (lostincell) says where in the turn each was lost.
std::string tablecsv(const datable& table, int64_t cellsperturn = 0);
// The same text handed to `sink` in pieces of about a megabyte, so that a large table is never
// held as text whole; the lost column from `lost` (the table's own when null). False as soon as
// the sink says false.
using textsink = std::function<bool(const std::string& piece)>;
bool writetablecsv(const datable& table, const std::vector<int64_t>* lost, const textsink& sink,
                   int64_t cellsperturn = 0);
// The text of one row of that CSV (its line feed included), appended to *out.
void appendtablerow(const datable& table, size_t row, int64_t lost, std::string* out);
// The CSV header line (line feed included).
extern const char* const tablecsvheader;
