/*
 * BlockContext gives a block's operations a connection: the step's connection, or one the block
 * opens on first use. runBlocks runs each block of a table as a guarded block with a fresh
 * context. StepConnection keeps one connection for a whole step, with a reconnect callback
 * installed.
 */
#include "schemalift/machinery/block_table.h"

#include "schemalift/machinery/guarded_block.h"

// The step's connection wins. Otherwise one connection is made on the first call and reused for
// the rest of the block, and it is destroyed with the context.
KDXDatabase& BlockContext::database() {
    if (stepDatabase_)
        return *stepDatabase_;
    if (!own_)
        own_ = std::make_unique<KDXDatabase>(true);
    return *own_;
}

Block::Block(std::wstring description, std::initializer_list<Operation> operations,
             std::source_location where)
    : description(std::move(description)), operations(operations),
      line(static_cast<int>(where.line())) {}

Block::Block(std::wstring description, Operation operation, std::source_location where)
    : description(std::move(description)), operations{std::move(operation)},
      line(static_cast<int>(where.line())) {}

void runBlocks(const char* step, std::span<const Block> blocks, KDXDatabase* stepDatabase) {
    for (const Block& block : blocks)
        runGuardedBlock(BlockPlace{block.description, step, block.line}, [&] {
            // The context is built inside the guarded work, so each block starts with no
            // connection of its own. Its connection closes when the block ends or throws.
            BlockContext context(stepDatabase);
            for (const Operation& operation : block.operations)
                operation(context);
        });
}

StepConnection::StepConnection() : database_(true) {
    database_.provider()->setReconnectCallback(&reconnect_);
}

// The callback pointer is cleared before the members are destroyed, so the provider never keeps a
// pointer to a destroyed callback.
StepConnection::~StepConnection() {
    database_.provider()->setReconnectCallback(nullptr);
}
