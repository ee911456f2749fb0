// The frequency map: initial conditions as the dynamic-aperture scan takes them (a polar grid in
// metres, a grid in beam sigmas laid out in the normal-mode plane, or particles), each tracked 2N
// cells with its tangent vector and then back (studies/indicators.h): its tunes over the first N
// cells and over the last N, the diffusion index between them, the fast Lyapunov indicator and
// the reversibility error; and the detuning with amplitude fitted to the regular orbits.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "studies/dascan.h"
#include "studies/detuning.h"
#include "studies/indicators.h"
#include "studies/normalbeam.h"

// Everything that decides a frequency map, with its defaults: what voxda-fma's options and fma()'s
// arguments are translated into. The scan's cells are 2N.
struct fmarequest {
    darequest scan = fmascan();
    int window = 1;          // the frequency analysis's window order (1: Hann)
    int resonanceorder = 5;  // resonance lines drawn up to this order
    static darequest fmascan() {
        darequest r;
        r.settings.run.cells = 2048;
        return r;
    }
};

// Highest resonance order drawn.
constexpr int largestresonanceorder = 12;

// The first fault of a request as one line (options named `dashes` + their name), or "".
std::string checkfmarequest(const fmarequest& request, const char* dashes);

// The normal modes at the request's energy: the closed orbit there and its normal form, with the
// request's emittances; false with a one-line *error when there is no stable closed orbit with
// distinct tunes.
bool requestbeam(const darequest& request, normalbeam* beam, std::string* error);

// The grid of a request (scan.particlesgiven false) about `centre`: in metres, the polar grid; in
// sigmas, the points normalgridpoint(beam, A, angle), whose angle_deg is the angle in the
// normal-mode plane (each such ray is a straight line in x-y). Cut short once `stop` is set.
datable requestgrid(const darequest& request, const particle& centre, const normalbeam& beam,
                    const std::atomic<bool>* stop = nullptr);

// The frequency map's columns after the table's: tune1 ... reversibility_error (indicatornames).
struct fmaresult {
    datable table;
    std::vector<double> values;   // fmacolumns per row
    bool fitted = false;          // the detuning could be fitted
    std::vector<size_t> fitrows;  // the rows the detuning fit took, in increasing order
    detuning fit;
    std::string fitnote;  // why not, when not
};
constexpr size_t fmacolumns = 7;

// Tracks the table's rows (lost and values filled); false when stopped by watch.stop.
bool runfma(const fmarequest& request, const normalbeam& beam, fmaresult* result, const cellwatch& watch);

// Rows of a frequency map tracked on a thread of their own (an engine of the request's options),
// started by the constructor, while the caller takes the results as they come: for checkpoints and
// for the processes of an MPI run. Each row's numbers are the same whichever rows share the run.
// The request, beam and table must outlive it; the stop flag of control ends it early.
class fmarowrun {
  public:
    fmarowrun(const fmarequest& request, const normalbeam& beam, const datable& table,
              std::vector<size_t> rows, const cellwatch& control);
    ~fmarowrun();  // waits for the thread
    fmarowrun(const fmarowrun&) = delete;
    fmarowrun& operator=(const fmarowrun&) = delete;

    bool over() const { return over_.load(std::memory_order_acquire); }  // the thread has ended
    bool failed() const { return over() && failure_ != nullptr; }        // ended by an exception
    size_t size() const { return rows_.size(); }
    size_t row(size_t k) const { return rows_[k]; }
    // Whether the k-th row has its results, and the results (read only once done).
    bool done(size_t k) const { return done_[k].load(std::memory_order_acquire) != 0; }
    int64_t lost(size_t k) const { return lost_[k]; }
    const double* values(size_t k) const { return values_.data() + k * fmacolumns; }
    // Waits for the thread; what it threw (an engine that could not start), or null.
    std::exception_ptr finish();

  private:
    std::vector<size_t> rows_;
    std::vector<particle> work_;
    std::vector<int64_t> lost_;
    std::vector<double> values_;
    std::unique_ptr<std::atomic<uint8_t>[]> done_;
    std::atomic<bool> over_{false};
    std::exception_ptr failure_;
    std::thread worker_;
};

// Puts a finished row's results into the result.
void setfmarow(fmaresult* result, size_t row, int64_t lost, const double* values);

// The parameters that decide a frequency map's numbers (checkpoints): the scan's (studies/
// checkpoint.h) and the window.
std::string fmaparameters(const fmaresult& result, const fmarequest& request);
// Saves the finished rows (lost_at_cell not pending) through util's file writer: a first line, the
// parameters line, PREFIX-fma.csv's header and its finished rows with every number exact. False
// with *error (errno) when it cannot.
bool savefmacheckpoint(const std::string& path, const fmaresult& result, const std::string& parameters,
                       int* error);
// Reads a checkpoint into the result's rows (sized already: lost and values of every row; each row's initial
// condition, amplitude and angle must be the result's own), counting them in *restored. False with *error
// (one line naming the line) when it is not a frequency map's checkpoint, is damaged, or was made with other
// parameters
// (*other set then); the result is then as it was.
bool readfmacheckpoint(const std::string& text, const std::string& parameters, int64_t cells,
                       fmaresult* result, size_t* restored, bool* other, std::string* error);

// The chaos indicators beside a dynamic-aperture scan (voxda-da --indicators, da_scan(indicators=
// True)): each row of the table tracked again on an engine of the settings' options with its tangent
// vector and back; lost gets the losses (trackcells' own), values fli and reversibility_error per
// row (not a number where not defined). False when stopped by watch.stop.
bool scanindicators(const datable& table, const dasettings& settings, const normalbeam& beam,
                    const cellwatch& watch, std::vector<int64_t>* lost, std::vector<double>* values);
// PREFIX-indicators.csv: index,lost_at_cell,fli,reversibility_error; empty where not defined.
std::string indicatorscsv(const std::vector<int64_t>& lost, const std::vector<double>& values);

// Fits the detuning to the regular orbits (diffusion index below -5, both tunes within 0.03 of the
// eigentunes) of the smaller half of the actions; sets fitted, fit and fitnote.
void fitfmadetuning(const normalbeam& beam, fmaresult* result);

// PREFIX-fma.csv: index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,
// tune2,tune1_second,tune2_second,diffusion,fli,reversibility_error; empty where not defined.
std::string fmacsv(const fmaresult& result);
// PREFIX-detuning.csv: the fitted tunes at zero amplitude and d nu_i / d J_j, with the rms
// residuals and the number of points; one header line and one row (empty fields when not fitted).
std::string detuningcsv(const fmaresult& result);
