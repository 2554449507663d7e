// A unit of work handed to another thread: the thread runs it, then releases it.
#pragma once

namespace Kavrel::Model {

class IThreadParameter {
 public:
  virtual ~IThreadParameter() = default;
  virtual void Run() = 0;
  // Ends the item's life (deletes it).
  virtual void Release() = 0;
};

}  // namespace Kavrel::Model
