/*
 * Builds and combines 4 x 4 transforms in plain float arithmetic. Each function overwrites its
 * output parameter, and no state is kept between calls.
 */
#include "render/matrix.h"

#include <cmath>

namespace tovrik {

void SetIdentityMatrix(Matrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = r == c ? 1.0f : 0.0f;
}

// The result is gathered in r before out is written, so out may be the same object as p.
void TransformPoint(Vec3& out, const Vec3& p, const Matrix4& m) {
  const float in[4] = {p.x, p.y, p.z, 1.0f};
  float r[3];
  for (int c = 0; c < 3; ++c)
    r[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
  out = {r[0], r[1], r[2]};
}

// Each rotation row is where an axis ends up: with yaw 90 degrees and no pitch or roll, row 2 is
// (1, 0, 0), so the point (0, 0, 1) moves to x = 1.
void BuildPoseMatrix(Matrix4& out, const Pose& pose) {
  const float sp = std::sin(pose.pitch), cp = std::cos(pose.pitch);
  const float sy = std::sin(pose.yaw), cy = std::cos(pose.yaw);
  const float sr = std::sin(pose.roll), cr = std::cos(pose.roll);
  out.m[0][0] = cr * cy + sr * sp * sy;
  out.m[0][1] = sr * cp;
  out.m[0][2] = sr * sp * cy - cr * sy;
  out.m[0][3] = 0;
  out.m[1][0] = cr * sp * sy - sr * cy;
  out.m[1][1] = cr * cp;
  out.m[1][2] = sr * sy + cr * sp * cy;
  out.m[1][3] = 0;
  out.m[2][0] = cp * sy;
  out.m[2][1] = -sp;
  out.m[2][2] = cp * cy;
  out.m[2][3] = 0;
  out.m[3][0] = pose.x;
  out.m[3][1] = pose.y;
  out.m[3][2] = pose.z;
  out.m[3][3] = 1;
}

void MultiplyMatrix(const Matrix4& a, Matrix4& b) {
  // b is read until the last cell is done, so the product needs its own storage.
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += b.m[i][k] * a.m[k][j];
      r.m[i][j] = s;
    }
  b = r;
}

}  // namespace tovrik
