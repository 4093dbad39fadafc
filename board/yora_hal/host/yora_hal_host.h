// Host side of the board for the simulator and tests: the debugger probe,
// the backup SRAM that outlives a restart, and how a run ends.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether the simulated device sees a debugger (halts instead of restarting
// after a crash). Off at start.
void yora_hal_host_set_debugger_attached(bool attached);

// Backup SRAM: kept across simulated restarts when the runner saves and
// loads it (the simulator's --backup-sram file, sim/main/sim_run_files.h).
constexpr size_t kYoraHalHostBackupSramSize = 2048;
uint8_t* yora_hal_host_backup_sram();
void yora_hal_host_backup_sram_clear();
