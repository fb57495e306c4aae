#pragma once

namespace velkorin {

// Every command of the tree, the root and the groups included: run by the parser when the
// arguments select it; returns the exit code.
class Command {
  public:
    virtual ~Command() = default;
    virtual int call() = 0;
};

}  // namespace velkorin
