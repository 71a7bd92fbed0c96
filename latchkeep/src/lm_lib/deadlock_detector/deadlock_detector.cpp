/*
 * Keeps a graph of resources and tokens in the shared segment. A request adds an edge from a
 * resource to the token asking for it, acquire turns that into an edge from the token to the
 * resource it holds, and decline and release take edges away; each edge is counted per target and
 * lock mode. Changes run inside a SegmentChange and save what they alter first (edgesToChange,
 * journalSaveObject). Every checkPeriod_-th counted request calls run(): a depth-first search for
 * a cycle of conflicting modes, then a search over the token wait-for graph, keeping the cycle for
 * dumpCycle. Every clearPeriod_-th removal lets clear() drop unlinked vertices and renumber the
 * rest.
 */
#include "lm_lib/deadlock_detector/deadlock_detector.h"

#include "lm_lib/config_store.h"
#include "lm_lib/engine_kill_point.h"
#include "lm_lib/engine_log.h"
#include "lm_lib/exceptions.h"
#include "lm_lib/non_blocking_lock/lock_rules.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace {

// Search states: WHITE not reached yet, GREY on the current search path, BLACK finished with every
// edge looked at.
enum Colour { WHITE = 0, GREY = 1, BLACK = 2 };

const log4cplus::Logger& logger() {
    static const log4cplus::Logger& kept = keptEngineLogger("deadlock_detector");
    return kept;
}

const char* kindName(DeadlockDetector::VertexKind kind) {
    return kind == DeadlockDetector::RESOURSE ? "RESOURSE" : "TOKEN";
}

std::string text(const DeadlockDetector::String& s) {
    return std::string(s.data(), s.size());
}

// "[Deadlock Detector] Process <token> <verb> <type> lock on <resource>"
void logStep(const std::string& token, const char* verb, MultiLockTypes type,
             const std::string& resource) {
    // The verb carries its own spaces, e.g. " requesting ".
    LOG4CPLUS_TRACE(logger(), "[Deadlock Detector] Process "
                                  << token << verb << multiLockTypeName(type) << " lock on "
                                  << resource);
}

// A search's memory is kept by its thread from one search to the next: a graph of thousands of
// names needs hundreds of kilobytes, which the process would otherwise take from the system and
// give back (and fault in again) at every request. One vector of each type: the searches run one
// after the other.
template <typename T> std::vector<T>& searchScratch(std::size_t size, const T& value) {
    static thread_local std::vector<T> kept;
    // assign resets every element, so each search starts from all-WHITE colours and zero cursors;
    // a second call of the same type hands back the same vector and overwrites what the first
    // caller holds.
    kept.assign(size, value);
    return kept;
}

} // namespace

void DeadlockDetector::Edge::addClient(const std::string& text) {
    // Each call appends the client's id, even when the edge already lists it.
    clients.push_back(SharedTypes::makeString(text, VoidAllocator(clients.get_allocator())));
}

DeadlockDetector::Vertex::Vertex(const VoidAllocator& allocator, const std::string& name,
                                 VertexKind kind)
    : edges(allocator), name(SharedTypes::makeString(name, allocator)), kind(kind) {}

DeadlockDetector::DeadlockDetector(const VoidAllocator& allocator)
    : lastCycle_(allocator), vertices_(allocator), indexByName_(allocator) {
    // Merges latchkeep.ini so the periods can come from the file; a missing key gives 0, and with
    // clear_period 0 countTowardsClear never fires.
    ConfigStore::load();
    checkPeriod_ = getConfigInt("deadlock.check_period", 0);
    clearPeriod_ = getConfigInt("deadlock.clear_period", 0);
}

std::int32_t DeadlockDetector::indexOf(const std::string& name) const {
    auto found = indexByName_.find(name);
    return found == indexByName_.cend() ? -1 : found->second;
}

std::int32_t DeadlockDetector::findOrAddVertex(const std::string& name, VertexKind kind) {
    const std::int32_t existing = indexOf(name);
    if (existing >= 0)
        return existing;
    const VoidAllocator allocator(vertices_.get_allocator());
    // A new vertex goes at the end of vertices_, and its number is the count of index entries so
    // far; the two agree because every vertex has exactly one entry.
    const auto index = static_cast<std::int32_t>(indexByName_.size());
    vertices_.emplace_back(allocator, name, kind);
    indexByName_.emplace(SharedTypes::makeString(name, allocator), index);
    return index;
}

DeadlockDetector::EdgeList::const_iterator
DeadlockDetector::findEdge(const EdgeList& edges, std::int32_t target, MultiLockTypes type) {
    // Edges of a vertex are told apart by target and lock mode together, so one target can have
    // one edge per mode.
    return std::find_if(edges.begin(), edges.end(),
                        [&](const Edge& e) { return e.target == target && e.lockType == type; });
}

DeadlockDetector::EdgeList& DeadlockDetector::edgesToChange(std::int32_t index) {
    // Every write to a vertex's edge list goes through here; forgetToken and renumber call it only
    // for the vertices they alter, so that only those are saved.
    return vertices_.memberToChange(static_cast<std::size_t>(index), &Vertex::edges);
}

DeadlockDetector::Edge& DeadlockDetector::addEdge(const std::string& from, VertexKind fromKind,
                                                  const std::string& to, MultiLockTypes type) {
    const std::int32_t fromIndex = findOrAddVertex(from, fromKind);
    // The other end is always of the other kind: a resource's edges go to tokens and a token's
    // edges go to resources.
    const std::int32_t toIndex = findOrAddVertex(to, fromKind == RESOURSE ? TOKEN : RESOURSE);
    EdgeList& edges = edgesToChange(fromIndex);
    const auto found = findEdge(std::as_const(edges), toIndex, type);
    // An existing edge of the same target and mode comes back with its count unchanged; request
    // only adds a client to it.
    if (found != edges.cend())
        return *edges.edit(found);
    Edge& added = edges.emplace_back(VoidAllocator(edges.get_allocator()), toIndex, type);
    engineKillPoint(EngineKillPoint::DetectorEdge);
    return added;
}

void DeadlockDetector::request(const std::string& resource, const std::string& token,
                               MultiLockTypes type, const std::string& client, bool skipCount) {
    if (!isOn())
        return;
    logStep(token, " requesting ", type, resource);
    SegmentChange change(segmentHeapOf(vertices_));
    addEdge(resource, RESOURSE, token, type).addClient(client);
    // Saved before the increment, so an undone request leaves the counter as it was.
    journalSaveObject(checkCounter_);
    // Only counted requests advance checkCounter_; since it returns to 0 on each match, run()
    // searches the whole graph on every checkPeriod_-th one, e.g. the 5th, 10th, 15th with a
    // period of 5.
    if (!skipCount && ++checkCounter_ == checkPeriod_) {
        checkCounter_ = 0;
        if (run()) {
            // The request stays in the graph for the caller to settle.
            SegmentTransaction::keepOnUnwind(segmentHeapOf(vertices_).journal());
            throw DeadlockException(dumpCycle());
        }
    }
    logStep(token, " requested ", type, resource);
}

void DeadlockDetector::acquire(const std::string& resource, const std::string& token,
                               MultiLockTypes type) {
    if (!isOn())
        return;
    logStep(token, " acquiring ", type, resource);
    SegmentChange change(segmentHeapOf(vertices_));
    const std::int32_t resourceIndex = indexOf(resource);
    const std::int32_t tokenIndex = indexOf(token);
    // Both names must already be vertices, as a request makes them; otherwise the exception comes
    // before anything has changed.
    if (resourceIndex < 0 || tokenIndex < 0)
        throw UnknownEdgeException(resource, token);

    // The holding is the token-to-resource edge of the same mode; a repeat grant raises its count.
    EdgeList& heldEdges = edgesToChange(tokenIndex);
    const auto heldBefore = findEdge(std::as_const(heldEdges), resourceIndex, type);
    Edge* held = nullptr;
    if (heldBefore != heldEdges.cend()) {
        held = heldEdges.edit(heldBefore);
        ++held->count;
    } else {
        held =
            &heldEdges.emplace_back(VoidAllocator(heldEdges.get_allocator()), resourceIndex, type);
    }

    // The request this grant settles is the resource-to-token edge of the same mode. With count 1
    // that edge goes and its clients move to the holding; otherwise one count is taken off.
    // Without such a request the holding is still recorded.
    EdgeList& requestEdges = edgesToChange(resourceIndex);
    const auto requested = findEdge(std::as_const(requestEdges), tokenIndex, type);
    if (requested != requestEdges.cend()) {
        if (requested->count == 1) {
            for (const auto& client : requested->clients)
                held->addClient(text(client));
            requestEdges.erase(requested);
        } else {
            --requestEdges.edit(requested)->count;
        }
    }
    logStep(token, " acquired ", type, resource);
}

void DeadlockDetector::removeEdge(const std::string& from, const std::string& to,
                                  MultiLockTypes type) {
    const std::int32_t fromIndex = indexOf(from);
    const std::int32_t toIndex = indexOf(to);
    // Unknown names, or no edge of that mode, throw before anything changes.
    if (fromIndex < 0 || toIndex < 0)
        throw UnknownEdgeException(from, to);
    EdgeList& edges = edgesToChange(fromIndex);
    const auto edge = findEdge(std::as_const(edges), toIndex, type);
    if (edge == edges.cend())
        throw UnknownEdgeException(from, to);
    // A count above 1 drops by one only, so an edge counted twice needs two removals.
    if (edge->count == 1) {
        edges.erase(edge);
    } else {
        --edges.edit(edge)->count;
    }
}

bool DeadlockDetector::countTowardsClear() {
    journalSaveObject(clearCounter_);
    // A period of 0 or below never clears; with a period of 3, the 3rd, 6th, ... counted removal
    // returns true.
    if (clearPeriod_ <= 0 || ++clearCounter_ != clearPeriod_)
        return false;
    clearCounter_ = 0;
    return true;
}

void DeadlockDetector::decline(const std::string& resource, const std::string& token,
                               MultiLockTypes type) {
    if (!isOn())
        return;
    logStep(token, " declining ", type, resource);
    // The request edge runs from the resource to the token.
    removeCounted(resource, token, type);
    logStep(token, " declined ", type, resource);
}

void DeadlockDetector::release(const std::string& resource, const std::string& token,
                               MultiLockTypes type) {
    if (!isOn())
        return;
    logStep(token, " releasing ", type, resource);
    // The holding runs from the token to the resource, so the names go in the other way round than
    // for decline.
    removeCounted(token, resource, type);
    logStep(token, " released ", type, resource);
}

void DeadlockDetector::removeCounted(const std::string& from, const std::string& to,
                                     MultiLockTypes type) {
    bool mustClear;
    {
        // The removal and the counter form one change, which ends before clear() starts its own.
        SegmentChange change(segmentHeapOf(vertices_));
        removeEdge(from, to, type);
        mustClear = countTowardsClear();
    }
    if (mustClear)
        clear(); // takes the mutex itself
}

template <typename Matches>
std::vector<std::int32_t> DeadlockDetector::verticesWithEdge(const Matches& matches) const {
    // Collects in ascending order the number of each vertex with at least one edge that `matches`
    // accepts, given the vertex number and the edge.
    std::vector<std::int32_t> found;
    std::int32_t index = 0;
    vertices_.forEach([&](const Vertex& vertex) {
        bool any = false;
        vertex.edges.forEach([&](const Edge& edge) { any = any || matches(index, edge); });
        if (any)
            found.push_back(index);
        ++index;
    });
    return found;
}

void DeadlockDetector::forgetToken(const std::string& token) {
    if (!isOn())
        return;
    LOG4CPLUS_TRACE(logger(),
                    "[Deadlock Detector] Process " << token << " releasing every lock and request");
    bool mustClear = false;
    {
        SegmentChange change(segmentHeapOf(vertices_));
        const std::int32_t tokenIndex = indexOf(token);
        // An unknown token leaves both the graph and the clear counter untouched.
        if (tokenIndex < 0)
            return;
        const auto toToken = [&](const Edge& e) { return e.target == tokenIndex; };
        // Only the edges that go are journaled: the graph may hold thousands of vertices, and
        // this runs in the transaction that releases every lock of the token.
        const std::vector<std::int32_t> changing =
            verticesWithEdge([&](std::int32_t from, const Edge& edge) {
                return from == tokenIndex || toToken(edge);
            });
        // The token's own list goes whole (its holdings); elsewhere only the edges into the token
        // (requests granted to it) are dropped.
        for (const std::int32_t at : changing) {
            EdgeList& edges = edgesToChange(at);
            if (at == tokenIndex)
                edges.clear();
            else
                edges.eraseIf(toToken);
        }
        // Only a call that removed something counts towards a clear.
        const bool removed = !changing.empty();
        if (removed)
            mustClear = countTowardsClear();
    }
    if (mustClear)
        clear();
    LOG4CPLUS_TRACE(logger(),
                    "[Deadlock Detector] Process " << token << " released every lock and request");
}

const DeadlockDetector::Shape& DeadlockDetector::shape() const {
    // The snapshot is reused per thread: the reference returned stays valid until the next shape()
    // call on the same thread.
    static thread_local Shape graph;
    graph.vertices.clear();
    graph.edges.clear();
    vertices_.forEach([&](const Vertex& vertex) {
        // Each entry records where its vertex's edges begin in graph.edges and whether the vertex
        // is a token; edges are laid out vertex after vertex.
        graph.vertices.push_back(
            {static_cast<std::uint32_t>(graph.edges.size()), vertex.kind == TOKEN});
        vertex.edges.forEach([&](const Edge& edge) {
            graph.edges.push_back({edge.target, edge.lockType});
        });
    });
    // A closing entry holding the total edge count, so the last real vertex also has a following
    // entry that marks where its edges end.
    graph.vertices.push_back({static_cast<std::uint32_t>(graph.edges.size()), false});
    return graph;
}

bool DeadlockDetector::run() {
    LOG4CPLUS_TRACE(logger(), "[Deadlock Detector] Deadlock detector began to detect.");
    bool found = false;
    const Shape& graph = shape();
    const std::size_t n = vertices_.size();
    // A cycle through distinct vertices alternates resources and tokens and needs at least two of
    // each, so fewer than four vertices cannot hold one; the token wait search below still runs.
    if (n >= 4) {
        std::vector<int>& colours = searchScratch<int>(n, WHITE);
        std::vector<std::size_t>& cursors = searchScratch<std::size_t>(n, 0);
        for (std::size_t i = 0; i < n && !found; ++i) {
            if (colours[i] == WHITE)
                found = findCycle(graph, colours, cursors, static_cast<std::int32_t>(i));
        }
    }
    // Cycles that pass one resource twice (two tokens that each hold it and each ask for it
    // in a mode the other's holding blocks) are invisible to the search above.
    if (!found)
        found = findTokenWaitCycle(graph);
    LOG4CPLUS_DEBUG(logger(), "[Deadlock Detector] Deadlock detector was completed. Deadlock "
                                  << (found ? "detected." : "not detected."));
    return found;
}

bool DeadlockDetector::findCycle(const Shape& graph, std::vector<int>& colours,
                                 std::vector<std::size_t>& cursors, std::int32_t root) {
    // An explicit stack replaces recursion: cursors[u] is the next edge of u to look at, and path
    // holds one step (vertex, edge number) per edge from the root to the vertex on top.
    std::vector<std::int32_t> stack{root};
    std::vector<PathStep> path;
    while (!stack.empty()) {
        const std::int32_t u = stack.back();
        colours[u] = GREY;
        if (cursors[u] < graph.edgeCount(u)) {
            path.push_back({u, cursors[u]++});
            const std::int32_t v = graph.edges[graph.edge(path.back())].target;
            // An edge back to a GREY vertex closes a loop along the path; if isRealCycle rejects
            // it, the step is dropped and u's next edge is tried.
            if (colours[v] == GREY) {
                if (isRealCycle(graph, path, v))
                    return true;
                path.pop_back();
            } else if (colours[v] == BLACK) {
                path.pop_back();
            } else {
                stack.push_back(v);
            }
        } else {
            colours[u] = BLACK;
            stack.pop_back();
            // Drops the step that led to u; the root has none.
            if (!path.empty())
                path.pop_back();
        }
    }
    return false;
}

bool DeadlockDetector::isRealCycle(const Shape& graph, const std::vector<PathStep>& path,
                                   std::int32_t v) {
    const auto typeAt = [&](const PathStep& step) {
        return graph.edges[graph.edge(step)].lockType;
    };
    // Saved before it is overwritten, because the search runs inside the requesting change.
    journalSaveObject(cycleStart_);
    cycleStart_ = v;
    lastCycle_.clear();
    // path counts edges from the root, not the loop's own length; fewer than 4 steps cannot hold a
    // loop of 4 edges.
    if (path.size() < 4)
        return false;
    std::size_t last = path.size() - 1;
    std::size_t l = last;
    int k = 1;
    // Walks back from the closing step until path[l] is the step leaving v, i.e. until the step
    // before it ends at v. Each pair of adjacent steps must be in conflicting modes, and
    // lastCycle_ gets the edges from last to first.
    while (l != 0 && graph.edges[graph.edge(path[l - 1])].target != v) {
        if (!LockRules::conflicts(typeAt(path[l]), typeAt(path[l - 1])))
            return false;
        lastCycle_.push_back(edgeAt(path[l]));
        ++k;
        --l;
    }
    lastCycle_.push_back(edgeAt(path[l]));
    const MultiLockTypes first = typeAt(path[l]);
    const MultiLockTypes closing = typeAt(path[last]);
    // The edge leaving v and the edge entering it must conflict as well; e.g. R1 -> T1 -> R2 -> T2
    // -> R1 gives k = 4.
    if (!LockRules::conflicts(first, closing))
        return false;
    // Two edges are one token's own holding and its own request: its grants never block it.
    return k != 2;
}

bool DeadlockDetector::findTokenWaitCycle(const Shape& graph) {
    // waitsFor[u]: the tokens that wait for token u, each with the held edge of u and the
    // request edge that make it wait (u holds R in h, w asks for R in a, h and a conflict).
    struct Wait {
        std::int32_t waiter;
        PathStep held;
        PathStep requested;
    };
    const auto n = static_cast<std::int32_t>(vertices_.size());
    // Reused per thread; every list is emptied first, because the vertex count changes between
    // calls.
    static thread_local std::vector<std::vector<Wait>> waitsFor;
    waitsFor.resize(static_cast<std::size_t>(n));
    for (auto& waits : waitsFor)
        waits.clear();
    for (std::int32_t u = 0; u < n; ++u) {
        if (!graph.vertices[static_cast<std::size_t>(u)].isToken)
            continue;
        for (std::size_t h = 0; h < graph.edgeCount(u); ++h) {
            const Shape::EdgeShape& held = graph.edges[graph.edge({u, h})];
            for (std::size_t r = 0; r < graph.edgeCount(held.target); ++r) {
                const Shape::EdgeShape& request = graph.edges[graph.edge({held.target, r})];
                const std::int32_t waiter = request.target;
                // A token never waits for itself, so its own holding and its own request on one
                // resource make no wait here.
                if (waiter != u && graph.vertices[static_cast<std::size_t>(waiter)].isToken &&
                    LockRules::conflicts(request.lockType, held.lockType)) {
                    waitsFor[u].push_back({waiter, {u, h}, {held.target, r}});
                }
            }
        }
    }
    std::vector<int>& colours = searchScratch<int>(static_cast<std::size_t>(n), WHITE);
    std::vector<std::size_t>& cursors = searchScratch<std::size_t>(static_cast<std::size_t>(n), 0);
    for (std::int32_t root = 0; root < n; ++root) {
        // Only tokens that some other token waits for start a search; resources always have empty
        // lists.
        if (colours[root] != WHITE || waitsFor[root].empty())
            continue;
        std::vector<std::int32_t> stack{root};
        std::vector<const Wait*> path;
        while (!stack.empty()) {
            const std::int32_t u = stack.back();
            colours[u] = GREY;
            if (cursors[u] < waitsFor[u].size()) {
                const Wait& wait = waitsFor[u][cursors[u]++];
                // A WHITE waiter is entered, a GREY one closes a cycle, and a BLACK one was
                // searched fully and is passed over.
                if (colours[wait.waiter] == WHITE) {
                    path.push_back(&wait);
                    stack.push_back(wait.waiter);
                } else if (colours[wait.waiter] == GREY) {
                    // The cycle: from the step leaving wait.waiter to this one. In graph order it
                    // reads held(u->R), request(R->w), ...; it is printed from the resource of
                    // the closing step, so it starts with a request edge.
                    path.push_back(&wait);
                    // first is the step that leaves wait.waiter, where the cycle begins along the
                    // path.
                    auto first = std::find_if(path.begin(), path.end(), [&](const Wait* step) {
                        return step->held.vertex == wait.waiter;
                    });
                    // E.g. T1 and T2 both hold R and each asks for R in a mode the other's holding
                    // blocks: from T1 the search reaches T2 and comes back, and the cycle reads
                    // R->T1, T1->R, R->T2, T2->R, printed from R.
                    std::vector<const Edge*> cycle;
                    cycle.push_back(&edgeAt(wait.requested));
                    for (auto step = first; step != path.end() - 1; ++step) {
                        cycle.push_back(&edgeAt((*step)->held));
                        cycle.push_back(&edgeAt((*step)->requested));
                    }
                    cycle.push_back(&edgeAt(wait.held));
                    journalSaveObject(cycleStart_);
                    cycleStart_ = wait.requested.vertex;
                    lastCycle_.clear();
                    // Stored last edge first, as isRealCycle stores it, because dumpCycle reads it
                    // backwards.
                    for (auto edge = cycle.rbegin(); edge != cycle.rend(); ++edge)
                        lastCycle_.push_back(**edge);
                    return true;
                }
            } else {
                colours[u] = BLACK;
                stack.pop_back();
                if (!path.empty())
                    path.pop_back();
            }
        }
    }
    return false;
}

std::string DeadlockDetector::dumpCycle() const {
    // Without a recorded start (-1) the dump is empty.
    if (cycleStart_ == -1)
        return {};
    std::ostringstream out;
    std::int32_t cur = cycleStart_;
    // Follows the edges from cycleStart_, each edge's target being the source of the next line;
    // one line per edge as {KIND name -> KIND name}:mode(clients)[count].
    for (auto edge = lastCycle_.rbegin(); edge != lastCycle_.rend(); ++edge) {
        const Vertex& from = vertexAt(cur);
        const Vertex& to = vertexAt(edge->target);
        out << "{" << kindName(from.kind) << " " << text(from.name) << " -> " << kindName(to.kind)
            << " " << text(to.name) << "}:" << multiLockTypeName(edge->lockType) << "(";
        for (std::size_t i = 0; i < edge->clients.size(); ++i) {
            // The first client is printed even when it is empty; later empty ones are left out.
            if (i == 0) {
                out << text(edge->clients[i]);
            } else if (!edge->clients[i].empty()) {
                out << ", " << text(edge->clients[i]);
            }
        }
        out << ")[" << edge->count << "]\n";
        cur = edge->target;
    }
    return out.str();
}

void DeadlockDetector::clear() {
    SegmentChange change(segmentHeapOf(vertices_));
    // The recorded cycle goes because its edges hold vertex numbers that the renumbering below can
    // change; dumpCycle then prints no edge.
    lastCycle_.clear();
    const auto vertexCount = static_cast<std::int32_t>(vertices_.size());
    std::vector<std::uint32_t> edgesTo(vertices_.size(), 0);
    std::vector<bool> withoutEdges;
    withoutEdges.reserve(vertices_.size());
    vertices_.forEach([&](const Vertex& vertex) {
        withoutEdges.push_back(vertex.edges.empty());
        vertex.edges.forEach(
            [&](const Edge& edge) { ++edgesTo[static_cast<std::size_t>(edge.target)]; });
    });
    std::vector<bool> candidate(vertices_.size());
    bool any = false;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        // A vertex is removed only when it has no edge out and none in, so no remaining edge can
        // point at it.
        candidate[i] = withoutEdges[i] && edgesTo[i] == 0;
        any = any || candidate[i];
    }
    if (!any)
        return;
    // A clear is housekeeping inside the release that triggers it: it takes at most half the
    // journal's room left, so that the release stands. What does not fit (vertices without edges
    // change no search) is left to later clears: the last vertices first, as they move the least.
    const SegmentJournal& journal = segmentHeapOf(vertices_).journal();
    const std::uint64_t room = journal.room();
    // first is the lowest candidate from which all candidates fit the budget; vertexCount means
    // none does.
    const std::int32_t first = firstAffordableRemoval(candidate, edgesTo, room / 2);
    if (first == vertexCount) {
        LOG4CPLUS_DEBUG(logger(), "[Deadlock Detector] Detector clear was left to a later one: "
                                  "the journal has no room for it.");
        return;
    }
    // Candidates before first stay for a later clear.
    std::fill(candidate.begin(), candidate.begin() + first, false);
    std::vector<std::int32_t> removed;
    for (std::size_t i = static_cast<std::size_t>(first); i < candidate.size(); ++i) {
        if (!candidate[i])
            continue;
        removed.push_back(static_cast<std::int32_t>(i));
        const String& name = vertexAt(removed.back()).name;
        // The index entries of the removed names go first, while their vertices still hold the
        // names.
        indexByName_.erase(std::as_const(indexByName_).find(name));
    }
    // One pass: the graph may hold thousands of vertices, and a token's last release clears
    // every name it held. (eraseIf asks of each vertex once, in order.)
    std::size_t asked = 0;
    vertices_.eraseIf([&](const Vertex&) { return candidate[asked++]; });
    renumber(removed);
    LOG4CPLUS_TRACE(logger(), "[Deadlock Detector] Detector was cleared.");
}

std::int32_t DeadlockDetector::firstAffordableRemoval(const std::vector<bool>& candidate,
                                                      const std::vector<std::uint32_t>& edgesTo,
                                                      std::uint64_t budget) const {
    // What a clear from the removed vertex f on saves: the vertices from f on (moved or
    // removed), every edge to a vertex past f (renumbered) and the index entry of every vertex
    // from f on (moved or removed); each record with its header. It grows as f goes down.
    constexpr std::uint64_t kRecordHeader = 16;
    constexpr std::uint64_t kIndexEntry = 64;
    const auto vertexCount = static_cast<std::int32_t>(vertices_.size());
    std::int32_t first = vertexCount;
    std::uint64_t edgesPast = 0; // edges to the vertices past `index`
    // Walks from the last vertex down. Cost only grows, so the first candidate over the budget
    // ends the walk. E.g. with 10 vertices and a candidate at 7, from is 3: four vertex records,
    // the edges to vertices 8 and 9, and three index entries.
    for (std::int32_t index = vertexCount - 1; index >= 0; --index) {
        if (candidate[static_cast<std::size_t>(index)]) {
            const auto from = static_cast<std::uint64_t>(vertexCount - index);
            const std::uint64_t cost = (from + 1) * (sizeof(Vertex) + kRecordHeader) +
                                       edgesPast * (sizeof(Edge) + kRecordHeader) +
                                       from * kIndexEntry;
            if (cost > budget)
                break;
            first = index;
        }
        // Added after the test, so edgesPast never counts edges to the vertex under test; a
        // candidate has none anyway.
        edgesPast += edgesTo[static_cast<std::size_t>(index)];
    }
    return first;
}

void DeadlockDetector::renumber(const std::vector<std::int32_t>& removed) {
    auto newIndex = [&](std::int32_t old) {
        // The new number is the old one less the count of removed numbers below it, so removed
        // must be ascending, as clear builds it. E.g. with removed {3, 7}, 5 becomes 4 and 9
        // becomes 7.
        return old - static_cast<std::int32_t>(
                         std::lower_bound(removed.begin(), removed.end(), old) - removed.begin());
    };
    // Only what moves is changed (and saved): the edges to vertices past the first removed one,
    // and their entries of the index.
    const std::int32_t firstMoved = removed.empty() ? 0 : removed.front();
    // A strict test suffices: no edge points at a removed vertex, and the index entry of
    // firstMoved was already erased.
    const auto moves = [&](const Edge& edge) { return edge.target > firstMoved; };
    const std::vector<std::int32_t> changing =
        verticesWithEdge([&](std::int32_t, const Edge& edge) { return moves(edge); });
    for (const std::int32_t at : changing) {
        EdgeList& changed = edgesToChange(at);
        for (auto edge = changed.cbegin(); edge != changed.cend(); ++edge) {
            if (moves(*edge))
                changed.edit(edge)->target = newIndex(edge->target);
        }
    }
    for (auto entry = indexByName_.cbegin(); entry != indexByName_.cend(); ++entry) {
        if (entry->second > firstMoved)
            indexByName_.edit(entry)->second = newIndex(entry->second);
    }
}

std::vector<DeadlockDetector::EdgeView> DeadlockDetector::edges() {
    // Returns plain copies by name, usable after the change closes.
    SegmentChange change(segmentHeapOf(vertices_));
    std::vector<EdgeView> result;
    vertices_.forEach([&](const Vertex& vertex) {
        vertex.edges.forEach([&](const Edge& edge) {
            EdgeView view{
                text(vertex.name), text(vertexAt(edge.target).name), edge.lockType, edge.count, {}};
            for (const auto& client : edge.clients)
                view.clients.push_back(text(client));
            result.push_back(std::move(view));
        });
    });
    return result;
}

std::vector<std::string> DeadlockDetector::vertexNames() {
    SegmentChange change(segmentHeapOf(vertices_));
    std::vector<std::string> names;
    // Names in vertex order, so a name's position is its current vertex number.
    vertices_.forEach([&](const Vertex& vertex) { names.push_back(text(vertex.name)); });
    return names;
}
