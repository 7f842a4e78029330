// A batch's files, each denoised in a child process of its own, up to
// `jobs` at once: a file that fails, or a process that crashes, stops no
// other. Each process has a share of the `jobs` threads for its channels
// (channel_workers.h), so that processes and channel threads together fill
// the budget and no more.
//
// A process of its own per file keeps what holds for one file exactly as it
// is: the temporary file that the signal handlers know, standard error
// silenced while a finished file is read back. A stopping signal to this
// process is passed on to the running children, which leave nothing behind;
// it waits for them, then stops by the same signal.
#pragma once

#include "output_names.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmex_denoise {

// Denoises one file on up to `thread_budget` threads; the failure's
// message, or none.
using FileJob = std::function<std::optional<std::string>(const BatchFile& file, std::size_t thread_budget)>;

// Runs `job` for every file and prints the summary on standard error: which
// files failed and why (always), or how many were written (unless `quiet`).
// Returns the exit status: 0 when every file was written, else 1.
int run_batch(const std::vector<BatchFile>& files, std::size_t jobs, bool quiet, const FileJob& job);

// The threads of each process started, given `jobs` in all, the threads
// `held` by those running and the files that `waiting` to start: an even
// share of what is free among those that can start now.
std::size_t thread_share(std::size_t jobs, std::size_t held, std::size_t running, std::size_t waiting);

// The cores this process may run on (its CPU affinity, which taskset sets).
std::size_t available_cores();

}  // namespace murmex_denoise
