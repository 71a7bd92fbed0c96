#pragma once
// The machine-wide wait-for graph of lock requests and held locks, kept in the shared
// segment. Resource vertices point to the tokens that ask for them (request edges), token
// vertices to the resources they hold (held edges, counted per grant). Every N-th request
// (deadlock.check_period; 0 = off) searches the graph and fails the request with
// DeadlockException when it finds a cycle of conflicting requests. Nothing is undone and
// no victim is chosen: the request stays in the graph.

#include "lm_lib/lock_types.h"
#include "lm_lib/non_blocking_lock/shared/shared_types.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class DeadlockDetector {
public:
    using VoidAllocator = SharedTypes::VoidAllocator;
    using String = SharedTypes::String;

    // Printed as "RESOURSE" and "TOKEN".
    enum VertexKind : std::int32_t { RESOURSE = 0, TOKEN = 1 };

    struct Edge {
        SharedTypes::Vector<String> clients; // client texts of the requests, in call order
        std::int32_t target;
        MultiLockTypes lockType;
        std::int32_t count = 1; // grants not yet released (held edges)

        Edge(const VoidAllocator& allocator, std::int32_t target, MultiLockTypes lockType)
            : clients(allocator), target(target), lockType(lockType) {}
        void addClient(const std::string& text);
    };

    // A token that holds thousands of names has as many edges.
    using EdgeList = SharedTypes::LongVector<Edge>;

    struct Vertex {
        EdgeList edges;
        String name;
        VertexKind kind;

        Vertex(const VoidAllocator& allocator, const std::string& name, VertexKind kind);
    };

    // "Error: unknown edge <from> -> <to>"
    class UnknownEdgeException : public std::runtime_error {
    public:
        UnknownEdgeException(const std::string& from, const std::string& to)
            : std::runtime_error("Error: unknown edge " + from + " -> " + to) {}
    };

    // Builds the empty graph and reads deadlock.check_period and deadlock.clear_period from
    // the configuration (loaded first). Built once per segment, by the process creating it.
    explicit DeadlockDetector(const VoidAllocator& allocator);

    // `token` asks for `resource` in `type`; unless skipCount, counts towards the next search.
    void request(const std::string& resource, const std::string& token, MultiLockTypes type,
                 const std::string& client, bool skipCount);
    // `token` was granted `resource` in `type`: the request edge becomes (or adds to) a held edge.
    void acquire(const std::string& resource, const std::string& token, MultiLockTypes type);
    // `token` gives up waiting for `resource` in `type`.
    void decline(const std::string& resource, const std::string& token, MultiLockTypes type);
    // `token` releases one grant of `resource` in `type`.
    void release(const std::string& resource, const std::string& token, MultiLockTypes type);
    // `token` holds and wants nothing any more: removes every edge from and to it, whatever
    // the number of grants. For the release of all locks of a token and for the clean-up of
    // dead holders, which must leave no stale edge behind.
    void forgetToken(const std::string& token);
    // Removes the vertices that have no edge in either direction; in a big graph, as many of the
    // last of them as half the journal's room left takes, the rest at later clears.
    void clear();

    bool isOn() const { return checkPeriod_ > 0; }

    // A copy of the graph for inspection (dumps and tests), taken under the mutex.
    struct EdgeView {
        std::string from, to;
        MultiLockTypes lockType;
        std::int32_t count;
        std::vector<std::string> clients;
        bool operator==(const EdgeView&) const = default;
    };
    std::vector<EdgeView> edges();
    std::vector<std::string> vertexNames(); // in index order

private:
    Edge& addEdge(const std::string& from, VertexKind fromKind, const std::string& to,
                  MultiLockTypes type);
    static EdgeList::const_iterator findEdge(const EdgeList& edges, std::int32_t target,
                                             MultiLockTypes type);
    // The edges of a vertex, changed through their own members only: the rest of the graph is
    // neither changed nor saved.
    EdgeList& edgesToChange(std::int32_t index);
    // Reads a vertex without saving it: the searches and dumps read the whole graph.
    const Vertex& vertexAt(std::int32_t index) const { return vertices_[index]; }
    std::int32_t findOrAddVertex(const std::string& name, VertexKind kind);
    // The vertices with an edge that `matches(vertex, edge)` holds true for, in order: one walk
    // of the graph, which changes nothing.
    template <typename Matches>
    std::vector<std::int32_t> verticesWithEdge(const Matches& matches) const;
    std::int32_t indexOf(const std::string& name) const; // -1 when missing
    void removeEdge(const std::string& from, const std::string& to, MultiLockTypes type);
    // removeEdge under the mutex, counted towards the next clear.
    void removeCounted(const std::string& from, const std::string& to, MultiLockTypes type);
    bool countTowardsClear();
    bool run();
    // A step of a search path: the edge `edge` of vertex `vertex`.
    struct PathStep {
        std::int32_t vertex;
        std::size_t edge;
    };
    // The graph's shape, copied into process memory in one walk for a search, which steps through
    // it at random (in the segment each step would find its page through a directory).
    struct Shape {
        struct VertexShape {
            std::uint32_t firstEdge; // of its edges in `edges`
            bool isToken;
        };
        struct EdgeShape {
            std::int32_t target;
            MultiLockTypes lockType;
        };
        std::vector<VertexShape> vertices; // and one past the last, whose firstEdge is the end
        std::vector<EdgeShape> edges;

        std::size_t edgeCount(std::int32_t v) const {
            const auto at = static_cast<std::size_t>(v);
            return vertices[at + 1].firstEdge - vertices[at].firstEdge;
        }
        std::size_t edge(const PathStep& step) const {
            return vertices[static_cast<std::size_t>(step.vertex)].firstEdge + step.edge;
        }
    };
    // This thread's copy, taken now.
    const Shape& shape() const;
    bool findCycle(const Shape& graph, std::vector<int>& colours, std::vector<std::size_t>& cursors,
                   std::int32_t root);
    bool isRealCycle(const Shape& graph, const std::vector<PathStep>& path, std::int32_t v);
    bool findTokenWaitCycle(const Shape& graph);
    std::string dumpCycle() const;
    // The lowest of the `candidate` vertices from which on a clear of the candidates writes at
    // most `budget` journal bytes, given the edges to each vertex; the vertex count when not even
    // the last one fits.
    std::int32_t firstAffordableRemoval(const std::vector<bool>& candidate,
                                        const std::vector<std::uint32_t>& edgesTo,
                                        std::uint64_t budget) const;
    void renumber(const std::vector<std::int32_t>& removed);
    const Edge& edgeAt(const PathStep& step) const {
        return vertexAt(step.vertex).edges[step.edge];
    }

    SharedTypes::Vector<Edge> lastCycle_; // backwards: the closing edge first
    std::int32_t cycleStart_ = -1;
    SharedTypes::LongVector<Vertex> vertices_;
    SharedTypes::HashMap<String, std::int32_t> indexByName_;
    std::int32_t clearPeriod_ = 0;
    std::int32_t clearCounter_ = 0;
    std::int32_t checkPeriod_ = 0;
    std::int32_t checkCounter_ = 0;
};
