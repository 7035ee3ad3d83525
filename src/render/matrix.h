// 4 x 4 float matrices stored row by row. A point is a row vector
// multiplied from the left: p' = p x M.
#pragma once

namespace tovrik {

struct Matrix4 {
  float m[4][4] = {};
  const float* Data() const { return &m[0][0]; }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Position and angles in radians.
struct Pose {
  float x = 0, y = 0, z = 0;
  float pitch = 0, yaw = 0, roll = 0;
};

void SetIdentityMatrix(Matrix4& m);
// out = (p.x, p.y, p.z, 1) x m, first three components.
void TransformPoint(Vec3& out, const Vec3& p, const Matrix4& m);
// Roll about z, then pitch about x, then yaw about y, then the translation.
void BuildPoseMatrix(Matrix4& out, const Pose& pose);
// b := b x a.
void MultiplyMatrix(const Matrix4& a, Matrix4& b);

}  // namespace tovrik
