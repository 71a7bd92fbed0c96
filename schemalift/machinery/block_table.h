// An upgrade step as data: a constant table of blocks, each a description and the operations
// it runs, run in order as guarded blocks. A row records the source line it is written on (the
// row's last line), so a failed block's Error names the row of the table. Write each row with
// its type name, `Block{...}`: a bare braced row would record the line that ends the table.
//
//     void UpdateDatabaseOver_11_0_2() {
//         currentSchemaFile = L"kdxdb_11_0_2.xml";
//         const Block blocks[] = {
//             Block{L"Update table smb_apsPackages", op::recreateTable(L"smb_apsPackages", true)},
//             Block{L"Upgrade actions", {op::sql(L"DELETE FROM ..."), op::addAction(...)}},
//         };
//         runBlocks("UpdateDatabaseOver_11_0_2", blocks);
//     }
//
// Operations are made by the factories of block_operations.h; a block with real logic (a
// conversion that reads rows) is a named function that op::call runs.
#pragma once

#include "database/kdx_database.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <vector>

// What the operations of one block run on: the step's connection when the step keeps one, else
// a connection of the block's own, opened by the first operation that runs SQL and closed when
// the block ends. Blocks that only re-create or convert tables open none.
class BlockContext {
public:
    explicit BlockContext(KDXDatabase* stepDatabase) : stepDatabase_(stepDatabase) {}
    BlockContext(const BlockContext&) = delete;
    BlockContext& operator=(const BlockContext&) = delete;

    KDXDatabase& database();

private:
    KDXDatabase* stepDatabase_;
    std::unique_ptr<KDXDatabase> own_;
};

using Operation = std::function<void(BlockContext&)>;

struct Block {
    Block(std::wstring description, std::initializer_list<Operation> operations,
          std::source_location where = std::source_location::current());
    Block(std::wstring description, Operation operation,
          std::source_location where = std::source_location::current());

    std::wstring description;
    std::vector<Operation> operations;
    int line;
};

// Runs the blocks in order, each as a guarded block of the step (its failure is logged at
// Error and the next block runs). stepDatabase: the connection of a step that keeps one.
void runBlocks(const char* step, std::span<const Block> blocks,
               KDXDatabase* stepDatabase = nullptr);

// The one connection of a step that runs many statements: connected at construction (a failure
// leaves the step) with a reconnect callback installed, so a connection lost midway is opened
// again with freshly read parameters and the statement repeated.
class StepConnection {
public:
    StepConnection();
    ~StepConnection();
    StepConnection(const StepConnection&) = delete;
    StepConnection& operator=(const StepConnection&) = delete;

    KDXDatabase& database() { return database_; }

private:
    KDXDatabase database_;
    ReconnectCallbackKDX reconnect_; // declared after the database: destroyed before it
};
